#include "report_client/configuration.h"

#include <utility>

namespace sentry::details {

Configuration::Configuration(std::string protocol_, std::string publicKey_, std::string host_, std::string projectId_)
    : protocol(std::move(protocol_)),
      publicKey(std::move(publicKey_)),
      host(std::move(host_)),
      projectId(std::move(projectId_)) {
  baseUrl = protocol + "://" + host;
  storeUrl = baseUrl + "/api/" + projectId + "/store/";
  valid = !protocol.empty() && !publicKey.empty() && !host.empty() && !projectId.empty();
}

}  // namespace sentry::details
