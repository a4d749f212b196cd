// Starting other programs: the updater, which the bootstrap waits for, and a new instance of
// the bootstrap, which it does not wait for. Any thread may start programs; waitForProgram
// changes the process's SIGINT and SIGQUIT dispositions while it waits, so only one thread at
// a time should wait.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/path.h"

// Runs `program` with `arguments` (what the program sees as argv[1] onwards; argv[0] is the
// program's path) in the working directory `directory`, and blocks until it ends. While it runs,
// Ctrl-C and Ctrl-\ on the terminal reach only the program, which starts with their default
// dispositions. Returns the program's exit status; nothing when it could not be started (`ec`
// says why) or was ended by a signal (`ec` is then cleared).
[[nodiscard]] std::optional<int> waitForProgram(orvane::filesystem::path const& program,
                                                std::vector<std::string> const& arguments,
                                                orvane::filesystem::path const& directory, std::error_code& ec);

// Starts `program` with `arguments` in a session of its own and returns without waiting; the
// program outlives the caller. False when it could not be started (`ec` says why).
[[nodiscard]] bool startProgramDetached(orvane::filesystem::path const& program,
                                        std::vector<std::string> const& arguments, std::error_code& ec);
