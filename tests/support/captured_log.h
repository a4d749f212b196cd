// Collects the log lines of this process while it lives, for one test. Lines buffered before it
// was installed are dropped; a discarding handler is installed when it dies. Lines may arrive
// from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace testing_support {

class CapturedLog {
 public:
  CapturedLog() {
    logging::setLogHandler([this](std::string_view line) {
      std::lock_guard lock(mutex);
      captured.emplace_back(line);
    });
    clear();
  }
  ~CapturedLog() {
    logging::setLogHandler([](std::string_view) {});
  }
  CapturedLog(CapturedLog const&) = delete;
  CapturedLog& operator=(CapturedLog const&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex);
    return captured;
  }

  void clear() {
    std::lock_guard lock(mutex);
    captured.clear();
  }

  // The lines containing `text`, oldest first.
  std::vector<std::string> containing(std::string_view text) const {
    std::vector<std::string> found;
    for (std::string const& line : lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  // What follows `text` in each line containing it, oldest first.
  std::vector<std::string> after(std::string_view text) const {
    std::vector<std::string> rests;
    for (std::string const& line : containing(text)) rests.push_back(line.substr(line.find(text) + text.size()));
    return rests;
  }

  std::size_t count(std::string_view text) const { return containing(text).size(); }

  // How many lines carry exactly `message` after their prefix, whatever their severity.
  std::size_t countMessage(std::string_view message) const {
    std::size_t found = 0;
    for (std::string const& line : lines()) {
      std::size_t const end = line.find(")] ");
      if (end != std::string::npos && std::string_view(line).substr(end + 3) == message) ++found;
    }
    return found;
  }

  // Whether a line of `severity` ("Info", "Error", ...) carries exactly `message`.
  bool has(std::string_view severity, std::string_view message) const {
    for (std::string const& text : messages(severity))
      if (text == message) return true;
    return false;
  }

  // The message texts (after the "[Severity: time: file(line)] " prefix) of one severity, oldest
  // first.
  std::vector<std::string> messages(std::string_view severity) const {
    std::vector<std::string> found;
    std::string const start = "[" + std::string(severity) + ": ";
    for (std::string const& line : lines()) {
      if (line.rfind(start, 0) != 0) continue;
      std::size_t const end = line.find(")] ");
      if (end != std::string::npos) found.push_back(line.substr(end + 3));
    }
    return found;
  }

 private:
  mutable std::mutex mutex;
  std::vector<std::string> captured;
};

}  // namespace testing_support
