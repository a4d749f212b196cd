// The command line of stonewick-publish:
//
//   stonewick-publish release --service DIR --base-url URL --component NAME --version V
//                             --from FOLDER [--group N] [--progress P] [--lzma auto|always|never]
//                             [--channel C] [--manifest-url URL]
//   stonewick-publish rollout --service DIR --component NAME --version V --progress P [--group N]
//                             [--channel C] [--manifest-url URL]
//   stonewick-publish verify --service DIR
//
// Options take their value as the next argument or after "=". Exit status: 0 done, 1 failed
// (or verify found faults), 2 the command line is wrong.
//
// Thread safety: runPublisher may be called from one thread at a time per service folder.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace publish {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the command in `args` (without the program name). Results go to `out`, progress and
// errors to `err`; `terminal` says whether `err` is a terminal (a redrawn progress bar).
[[nodiscard]] int runPublisher(std::vector<std::string> const& args, std::ostream& out, std::ostream& err,
                               bool terminal);

}  // namespace publish
