// Collects the log lines of this process while it lives, replacing whatever was logged before;
// lines go nowhere afterwards.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace localization_test {

class CapturedLog {
 public:
  CapturedLog() {
    logging::setLogHandler([this](std::string_view line) {
      std::lock_guard lock(mutex);
      captured.emplace_back(line);
    });
    std::lock_guard lock(mutex);
    captured.clear();  // the lines buffered before the test
  }
  ~CapturedLog() { logging::setLogHandler([](std::string_view) {}); }
  CapturedLog(CapturedLog const&) = delete;
  CapturedLog& operator=(CapturedLog const&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return captured;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> captured;
};

}  // namespace localization_test
