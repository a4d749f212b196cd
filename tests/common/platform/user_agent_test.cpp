#include "platform/user_agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/os_info.h"

namespace {

// Accepts exactly three non-empty groups of digits: "10.15.7" passes, "1..2" fails at the second
// dot and "1.2." fails at the final check.
bool isVersion(std::string const& text) {
  int dots = 0;
  bool digitBefore = false;
  for (char const c : text) {
    if (c == '.') {
      if (!digitBefore) return false;
      ++dots;
      digitBefore = false;
    } else if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return dots == 2 && digitBefore;
}

TEST(UserAgent, NamesProductVersionAndThreeSystemParts) {
  std::string const agent = orvane::platform::getUserAgent("Probe", "7");
  std::string const head = "Probe/7 (";
  ASSERT_EQ(agent.rfind(head, 0), 0u) << agent;
  ASSERT_EQ(agent.back(), ')') << agent;
  // Drops the head and the closing parenthesis, leaving for example "A; 1.2.3; x86_64".
  std::string const inside = agent.substr(head.size(), agent.size() - head.size() - 1);
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t const end = inside.find("; ", start);
    // For the last part end is npos, and the length is cut at the end of the string.
    parts.push_back(inside.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(parts.size(), 3u) << agent;
  EXPECT_EQ(parts[0], orvane::platform::getOSFriendlyName());
  EXPECT_TRUE(isVersion(parts[1])) << parts[1];
  EXPECT_EQ(parts[2], "x86_64");
}

TEST(UserAgent, BootstrapAgentCarriesTheBuildVersion) {
  EXPECT_EQ(utils::getUserAgent(),
            orvane::platform::getUserAgent("StonewickLauncherBootstrap", build_settings::kBootstrapVersion));
  EXPECT_EQ(utils::getUserAgent().rfind(
                std::string("StonewickLauncherBootstrap/") + build_settings::kBootstrapVersion + " (", 0),
            0u);
}

}  // namespace
