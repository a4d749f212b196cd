// Reading of the optional JSON configuration files in the game data directory as strict JSON
// (no comments, an object or array at the root, nothing after it, no duplicate keys). The
// caller decides how each failure is logged. Stateless; safe from any thread.
#pragma once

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

enum class Step { Size, Open, Read, Close, Parse };

struct Failure {
  Step step;
  // The whole message to log, such as "Failed to open configuration file: No such file or directory".
  std::string message;
};

struct Result {
  bool parsed = false;  // `out` holds the document
  // In order of occurrence. A failed close does not stop the reading, so it may precede a
  // successful parse.
  std::vector<Failure> failures;
};

// Reads and parses `file` into `out`. Anything but a regular file fails at Step::Size.
[[nodiscard]] Result readStrict(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                                Json::Value& out);

}  // namespace json_file
