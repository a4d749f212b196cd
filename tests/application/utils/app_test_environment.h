// Pieces shared by the application tests: an isolated process environment (home, data and
// temporary folders inside one test folder, no display, no preferred language), restored
// afterwards together with the working directory, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "support/temp_dir.h"

namespace app_testing {

// Sets or unsets environment variables and restores them when destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(ScopedEnv const&) = delete;
  ScopedEnv& operator=(ScopedEnv const&) = delete;
  ~ScopedEnv() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

  // nullopt unsets the variable.
  void set(std::string const& name, std::optional<std::string> const& value) {
    char const* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Collects this process's log lines while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    logging::setLogHandler([this](std::string_view line) {
      std::lock_guard lock(mutex);
      captured.emplace_back(line);
    });
    std::lock_guard lock(mutex);
    captured.clear();  // what was buffered before the test
  }
  ~CapturedLog() { logging::setLogHandler([](std::string_view) {}); }
  CapturedLog(CapturedLog const&) = delete;
  CapturedLog& operator=(CapturedLog const&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return captured;
  }
  // The lines whose message (the text after the prefix "...] ") equals `message`.
  std::size_t count(std::string_view message) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(captured.begin(), captured.end(), [&](std::string const& line) {
      auto const end = line.find("] ");
      return end != std::string::npos && std::string_view(line).substr(end + 2) == message;
    }));
  }
  // Whether a line of `severity` ("Info", "Error", ...) has exactly `message`.
  bool has(std::string_view severity, std::string_view message) {
    std::lock_guard lock(mutex);
    return std::any_of(captured.begin(), captured.end(), [&](std::string const& line) {
      auto const end = line.find("] ");
      return line.starts_with("[" + std::string(severity) + ": ") && end != std::string::npos &&
             std::string_view(line).substr(end + 2) == message;
    });
  }

 private:
  std::mutex mutex;
  std::vector<std::string> captured;
};

// A test folder that holds the user's home, data and temporary folders, with the environment
// pointing at them, and the working directory restored at the end.
class IsolatedEnvironment {
 public:
  IsolatedEnvironment() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) savedDirectory = buffer;
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "tmp");
    env.set("HOME", root / "home");
    env.set("XDG_DATA_HOME", root / "data");
    env.set("TMPDIR", root / "tmp");
    // No dialog may open, and no preferred language unless a test sets one.
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    env.set("LANGUAGE", std::nullopt);
    env.set("LC_ALL", "C");
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", std::nullopt);
  }
  ~IsolatedEnvironment() {
    if (!savedDirectory.empty()) (void)::chdir(savedDirectory.c_str());
  }

  // Declared first: destroyed last, after the environment has been restored.
  testing_support::TempDir root;
  ScopedEnv env;

  // The data folder the settings choose by default.
  std::string dataFolder() const { return root / "data/stonewick"; }

 private:
  std::string savedDirectory;
};

}  // namespace app_testing
