#include "platform/user_agent.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "build_settings.h"
#include "platform/os_info.h"

namespace {

TEST(UserAgent, NamesProductVersionAndThreeSystemParts) {
  std::string const agent = orvane::platform::getUserAgent("Probe", "7");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(agent, parts, std::regex(R"(Probe/7 \(([^;]+); ([^;]+); ([^;]+)\))"))) << agent;
  EXPECT_EQ(parts[1], orvane::platform::getOSFriendlyName());
  EXPECT_TRUE(std::regex_match(parts[2].str(), std::regex(R"(\d+\.\d+\.\d+)"))) << parts[2];
  EXPECT_EQ(parts[3], "x86_64");
}

TEST(UserAgent, BootstrapAgentCarriesTheBuildVersion) {
  EXPECT_EQ(utils::getUserAgent(),
            orvane::platform::getUserAgent("StonewickLauncherBootstrap", build_settings::kBootstrapVersion));
  EXPECT_EQ(utils::getUserAgent().rfind(std::string("StonewickLauncherBootstrap/") + build_settings::kBootstrapVersion + " (", 0), 0u);
}

}  // namespace
