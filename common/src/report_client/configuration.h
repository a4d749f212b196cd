// Where error reports go: the store address of one project at the report service. A plain
// value, built once by the client.
#pragma once

#include <string>

namespace sentry::details {

struct Configuration {
  Configuration() = default;
  Configuration(std::string protocol, std::string publicKey, std::string host, std::string projectId);

  std::string protocol;
  std::string publicKey;
  std::string host;
  std::string projectId;
  std::string baseUrl;   // protocol "://" host
  std::string storeUrl;  // baseUrl "/api/" projectId "/store/"
  bool valid = false;    // every part given; reporting is off otherwise
};

}  // namespace sentry::details
