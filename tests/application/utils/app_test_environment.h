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
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_testing {

using testing_support::CapturedLog;
using testing_support::ScopedEnv;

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
