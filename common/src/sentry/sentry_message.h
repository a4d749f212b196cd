// The records of the error-report protocol, written and read as JSON through the type registry:
// the event, its breadcrumbs and the service's answer. Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sentry::details {

struct SentryBreadCrumb {
  SentryBreadCrumb() = default;
  // Stamped with the current time, empty message.
  SentryBreadCrumb(std::string level, std::string category, std::string type);

  std::string level = "info";
  std::int64_t timestamp = 0;
  std::string message;
  std::string category;
  std::string type = "default";
};

struct SentryMessage {
  std::string release;
  std::string platform;
  std::string event_id;
  std::string culprit;
  std::string level;
  std::int64_t timestamp = 0;
  std::optional<std::string> message;
  std::vector<std::vector<std::string>> tags;
  std::map<std::string, std::vector<SentryBreadCrumb>> breadcrumbs;
  std::map<std::string, std::string> extra;
};

struct PostResponseBody {
  std::string id;
};

}  // namespace sentry::details
