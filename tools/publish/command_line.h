// The command line of stonewick-publish: the commands release, rollout, verify and keygen, each with
// the options its table entry in command_line.cpp lists ("--help" after any command shows
// them with their meaning and an example).
//
// Options take their value as the next argument or after "="; flags take none. Exit status: 0
// done (help included), 1 failed (or verify found faults), 2 the command line is wrong.
//
// Thread safety: runPublisher may be called from one thread at a time per service folder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "filesystem/base_filesystem.h"

namespace publish {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the command in `args` (without the program name) on the folders of `fs`. Results go to
// `out`, progress and errors to `err`; `terminal` says whether `err` is a terminal (a redrawn
// progress bar).
[[nodiscard]] int runPublisher(orvane::filesystem::base_filesystem const& fs, std::vector<std::string> const& args,
                               std::ostream& out, std::ostream& err, bool terminal);

}  // namespace publish
