// The HTTP user-agent text of the programs. Stateless; safe from any thread.
#pragma once

#include <string>

namespace orvane::platform {

// product + "/" + version + " (" + OS friendly name + "; " + OS version + "; " + architecture + ")".
std::string getUserAgent(std::string const& product, std::string const& version);

}  // namespace orvane::platform

namespace utils {

// The bootstrap's user agent: product "StonewickLauncherBootstrap" with the bootstrap version.
std::string getUserAgent();

}  // namespace utils
