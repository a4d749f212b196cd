/*
 * Checks how a kernel release string becomes a three-part version, then compares the reported
 * system details with uname.
 */
#include "platform/os_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

namespace {

// Missing parts become 0 and leading zeros are dropped: "6.5-rc1" gives 6.5.0. A release that does
// not start with a digit, or is empty, gives 10.9.0.
TEST(OSVersion, TakesTheFirstThreeNumbersOfTheRelease) {
  struct Case {
    char const* release;
    char const* expected;
  } const cases[] = {
      {"6.1.0-18-amd64", "6.1.0"}, {"5.15.90.1-microsoft-standard-WSL2", "5.15.90"},
      {"6.5-rc1", "6.5.0"},        {"6", "6.0.0"},
      {"4.19.0", "4.19.0"},        {"6.1.", "6.1.0"},
      {"06.01.002", "6.1.2"},      {"", "10.9.0"},
      {"rc-6.1.0", "10.9.0"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(orvane::platform::versionFromRelease(c.release), c.expected) << "release '" << c.release << "'";
  }
}

TEST(OSVersion, DescribesTheRunningKernel) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(orvane::platform::getOSFriendlyName(), std::string("Linux ") + names.release);
  EXPECT_EQ(orvane::platform::getOSVersion(), orvane::platform::versionFromRelease(names.release));
  EXPECT_EQ(orvane::platform::getOSArchitecture(), "x86_64");
  EXPECT_TRUE(orvane::platform::is64Compatible());
}

}  // namespace
