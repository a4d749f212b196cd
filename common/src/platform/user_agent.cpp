#include "platform/user_agent.h"

#include "build_settings.h"
#include "platform/os_info.h"

namespace orvane::platform {

std::string getUserAgent(std::string const& product, std::string const& version) {
  return product + "/" + version + " (" + getOSFriendlyName() + "; " + getOSVersion() + "; " + getOSArchitecture() +
         ")";
}

}  // namespace orvane::platform

namespace utils {

std::string getUserAgent() {
  return orvane::platform::getUserAgent("StonewickLauncherBootstrap", build_settings::kBootstrapVersion);
}

}  // namespace utils
