// Collects every log line of the test process (installed once, on first use), so tests can
// look for the lines their statements wrote. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace sentry_testing {

class LogLines {
 public:
  static LogLines& get();
  // The lines containing `text`, oldest first.
  std::vector<std::string> containing(std::string const& text);
  bool contains(std::string const& text) { return !containing(text).empty(); }
  void clear();

 private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace sentry_testing
