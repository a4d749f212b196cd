// Installs a handler that collects the lines of this process for one test, and a discarding
// one afterwards. Lines may arrive from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace logging_test {

class CapturedLog {
 public:
  CapturedLog() {
    logging::setLogHandler([this](std::string_view line) {
      std::lock_guard lock(mutex);
      captured.emplace_back(line);
    });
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

}  // namespace logging_test
