// Starting another program as a child process. Safe from any thread; the child inherits the
// environment and the open standard streams.
#pragma once

#include <string>
#include <vector>

#include "filesystem/path.h"

// Starts `program` with `arguments` (the program's own path is passed before them as its first
// argument), in `directory` unless that is empty. With `wait`, blocks until the child has
// ended; its exit status is not looked at. Without `wait` the child is left to run and is not
// reaped. False, with the reason logged, when the program could not be started (missing,
// not executable, or the directory unusable).
[[nodiscard]] bool launchApplication(orvane::filesystem::path const& program, std::vector<std::string> const& arguments,
                                     std::string const& directory, bool wait);
