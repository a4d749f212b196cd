// Reading of the optional JSON configuration files in the game data directory as strict JSON
// (no comments, an object or array at the root, nothing after it, no duplicate keys). The
// caller decides how each failure is logged. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/path.h"

namespace Json {
class Value;
}

namespace orvane::filesystem {
class base_filesystem;
}

namespace json_file {

// The largest configuration file read; larger ones are not read at all.
inline constexpr std::uint64_t kJsonFileLimit = std::uint64_t{16} << 20;

enum class Step { Size, Open, Read, Parse };

struct Failure {
  Step step;
  // The whole message to log, such as "Failed to open configuration file: No such file or directory".
  std::string message;
};

struct Result {
  bool parsed = false;            // `out` holds the document
  std::vector<Failure> failures;  // at most one
};

// Reads and parses `file` into `out`. Anything but a regular file of at most kJsonFileLimit
// bytes fails at Step::Size, with the file named in the message.
[[nodiscard]] Result readStrict(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                                Json::Value& out);

}  // namespace json_file
