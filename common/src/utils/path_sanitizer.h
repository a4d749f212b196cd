// Turns a path into text that may appear in the log or an error report without showing the
// user's folders: a registered prefix becomes its token, and a path under no registered prefix
// is shown as "/.../<file name>". Thread-safe: any thread may add filters and filter paths.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "filesystem/path.h"

namespace util {

// True when every component of `prefix` equals (byte for byte) the component of `p` at the same
// position; roots are not compared. The empty prefix is a prefix of every path.
[[nodiscard]] bool pathHasPrefix(orvane::filesystem::path const& p, orvane::filesystem::path const& prefix);

class PathSanitizer {
 public:
  // The component standing in for the folders of a path under no registered prefix.
  static constexpr std::string_view DEFAULT_REPLACEMENT = "...";

  // The process-wide instance, created on first use and kept until the process ends.
  static PathSanitizer& getInstance();

  // A sanitizer with an empty table; the process uses getInstance(), separate ones serve tests.
  PathSanitizer() = default;
  PathSanitizer(PathSanitizer const&) = delete;
  PathSanitizer& operator=(PathSanitizer const&) = delete;

  // Registers `prefix` (or replaces the token of an equal one) so that paths under it are shown
  // as `token` followed by the rest of the path.
  void addFilter(orvane::filesystem::path const& prefix, std::string const& token);

  // The text to show for `p`: the empty string for the empty path; the longest matching prefix
  // replaced by its token; otherwise "/.../" and the file name ("/" for the bare root).
  [[nodiscard]] std::string filter(orvane::filesystem::path const& p) const;

 private:
  mutable std::mutex mutex_;
  std::map<orvane::filesystem::path, std::string, orvane::filesystem::longest_path_first> filters_;
};

}  // namespace util
