// Collects this process's log lines for one test (from any thread) and discards lines again
// once it is destroyed.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace net_testing {

class CapturedLines {
 public:
  CapturedLines() {
    logging::setLogHandler([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  ~CapturedLines() { logging::setLogHandler([](std::string_view) {}); }
  CapturedLines(CapturedLines const&) = delete;
  CapturedLines& operator=(CapturedLines const&) = delete;

  // The lines containing `text`, oldest first.
  std::vector<std::string> containing(std::string_view text) const {
    std::lock_guard lock(mutex);
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](std::string const& line) { return line.find(text) != std::string::npos; });
    return found;
  }
  // The part of each line containing `text` that follows it, oldest first.
  std::vector<std::string> after(std::string_view text) const {
    std::vector<std::string> rests;
    for (auto const& line : containing(text)) rests.push_back(line.substr(line.find(text) + text.size()));
    return rests;
  }
  std::size_t count(std::string_view text) const { return containing(text).size(); }

 private:
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace net_testing
