// The updater's flow: rebuilds the settings and the update decision from the arguments the
// bootstrap passed on, then updates either the bootstrap itself or the other components,
// driving the progress window. Runs on the calling thread and blocks it during each update.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "application/window.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace orvane::net {
class NetQueue;
}
class Settings;
class LauncherConfiguration;

// The updater's log file for the arguments `args`: "launcher_updater_log.txt" in the log folder,
// beside the bootstrap's. Nothing when there is no log folder.
[[nodiscard]] std::optional<orvane::filesystem::path> updaterLogFile(orvane::filesystem::base_filesystem const& fs,
                                                                     std::vector<std::string> const& args);

// `args` is the executable's argument list (program path first), extended in place by the
// settings. `fs`, `queue` and `window` belong to the caller; `fs` and `window` must outlive the
// queue's work (see trovelUpdate). Returns 0 when everything due was updated (or nothing was
// due), 1 on any failure.
[[nodiscard]] int commonMain(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                             Window* window, std::vector<std::string>& args);

// Updates the launcher component and, when due, the Java runtime, showing the matching message
// box on failure (with the failure's cause and the log's place; none after the user cancelled).
// False when one of them failed; the runtime is not tried after a failed launcher update.
[[nodiscard]] bool updateCommonComponents(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                                          Settings& settings, Window& window, LauncherConfiguration& configuration);
