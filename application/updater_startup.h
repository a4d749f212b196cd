// The updater executable's start-up before its window and queue: error reporting, the start-up
// line, its own log file and the network library. Both forms of the updater (terminal and
// Cocoa) run it first thing in main, on the main thread, once.
#pragma once

#include <string>
#include <vector>

#include "filesystem/base_filesystem.h"

// Initialises error reporting, logs "Running launcher updater (version ...)", opens
// "launcher_updater_log.txt" in the log folder (Settings::getLogFolder, beside the bootstrap's
// log, so the two processes never write one file at once) unless there is none or `args` holds
// "--launcherui" (through `fs`), initialises the network library and the update engine. False,
// reported, when the network library cannot be initialised; the updater then exits with 1.
[[nodiscard]] bool startUpdater(orvane::filesystem::base_filesystem const& fs, std::vector<std::string> const& args);
