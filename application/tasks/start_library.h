// Hands the process over to the launcher core library installed in the launcher component
// folder: loads it, passes it the bootstrap's version, the credits, the update-manifest
// address and the shared log, and runs it on the calling thread until it returns.
#pragma once

#include <string>

#include "application/tasks/launcher_plugin.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

class Settings;

// True when the launcher core ran (whatever it returned). False when it could not be started:
// a folder could not be resolved (through `fs`), or the library did not load, which the user is
// told in a message box.
[[nodiscard]] bool StartLibrary(orvane::filesystem::base_filesystem const& fs, Settings& settings, int argc,
                                char** argv);

// The file name of the launcher core on this platform ("liblauncher.so" on Linux); empty on a
// platform without one.
[[nodiscard]] std::string launcherLibraryName();

// The text shown to the user when the launcher core at `library` did not load with `status`.
// Paths are written in their plain form, for the user's eyes; the log gets the sanitized form.
[[nodiscard]] std::string loadFailureMessage(orvane::filesystem::path const& library,
                                             LauncherPlugin::LoadStatus status);
