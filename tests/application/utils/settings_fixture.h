// A test with an isolated environment (app_test_environment.h) whose Settings come from a command
// line naming an application folder and a work folder inside the test folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/utils/app_test_environment.h"
#include "application/utils/settings.h"
#include "filesystem/posix_filesystem.h"

namespace app_testing {

class SettingsTest : public ::testing::Test {
 protected:
  using Args = std::vector<std::string>;

  void SetUp() override { std::filesystem::create_directories(root() + "/bundle/Contents"); }

  std::string root() const { return environment.root.path(); }
  std::string workDir() const { return root() + "/work"; }

  // Settings of a program started in root()/bundle/Contents with the work folder and then `options`.
  Settings& settingsWith(Args const& options = {}) {
    args = Args{"program", "--nativeStartupPath", root() + "/bundle/Contents", "--workDir", workDir()};
    args.insert(args.end(), options.begin(), options.end());
    settings = std::make_unique<Settings>(fs, args);
    return *settings;
  }

  IsolatedEnvironment environment;
  orvane::filesystem::posix_filesystem const fs;
  Args args;
  std::unique_ptr<Settings> settings;
};

}  // namespace app_testing
