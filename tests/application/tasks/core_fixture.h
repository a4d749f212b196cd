// Installing a fixture launcher core (tests/fixtures/launcher_cores) where the bootstrap looks
// for it, and reading what it recorded.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "fixtures/launcher_cores/core_record.h"
#include "support/temp_dir.h"

namespace tasks_testing {

// Copies the built library `core` into `launcherDir` as "liblauncher.so".
inline void installCore(std::string const& core, std::string const& launcherDir) {
  std::filesystem::create_directories(launcherDir);
  std::filesystem::copy_file(core, launcherDir + "/liblauncher.so", std::filesystem::copy_options::overwrite_existing);
}

// The record the core wrote; null when there is none.
inline Json::Value readRecord(std::string const& file) {
  if (!std::filesystem::exists(file)) return Json::Value();
  Json::Value record;
  std::istringstream in(testing_support::readFile(file));
  Json::CharReaderBuilder reader;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(reader, in, &record, &errors)) << errors;
  return record;
}

inline std::vector<std::string> strings(Json::Value const& array) {
  std::vector<std::string> result;
  for (auto const& entry : array)
    result.push_back(entry.isString() ? entry.asString() : "<" + entry.toStyledString() + ">");
  return result;
}

}  // namespace tasks_testing
