// Starting a fresh instance of the application bundle after an update, as a program of its
// own that outlives the caller. Any thread.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "filesystem/path.h"

// Starts the bundle's bootstrap with `arguments` (argv[1] onwards) as a new instance and
// returns without waiting: on Linux <bundle>/Contents/MacOS/launcher-bootstrap in a session of
// its own, on macOS the bundle through the workspace. False when the start was refused (`ec`
// says why, where the platform tells).
[[nodiscard]] bool startNewInstance(orvane::filesystem::path const& bundle, std::vector<std::string> const& arguments,
                                    std::error_code& ec);
