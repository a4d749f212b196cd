// Start-up steps shared by the bootstrap and the updater: the settings from the command line
// and the log lines describing the run. Main thread, during start-up.
#pragma once

#include <string>
#include <vector>

#include "application/utils/settings.h"
#include "filesystem/base_filesystem.h"

// Sets the process locale from the environment, builds the settings from `args` (which they
// extend in place and keep referring to, so `args` must outlive them) through `fs` and logs the
// runtime information.
[[nodiscard]] Settings commonSetup(orvane::filesystem::base_filesystem const& fs, std::vector<std::string>& args);

// Logs the version, the operating system, every directory of the run and the proxy kinds in
// use, each also kept as a breadcrumb. Paths are written in their sanitized form.
void printRuntimeInfo(Settings const& settings);

// Logs which kinds of proxy configuration are present; nothing when none is.
void printProxyInformation();
