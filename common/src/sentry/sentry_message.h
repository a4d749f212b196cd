// The records of the error-report protocol, written and read as JSON through the type registry:
// the event, its breadcrumbs and the service's answer. Plain values; not synchronised.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reflection/reflection.h"

namespace sentry::details {

struct SentryBreadCrumb {
  SentryBreadCrumb() = default;
  // Stamped with the current time, empty message.
  SentryBreadCrumb(std::string level, std::string category, std::string type);

  REFLECT_FIELD(std::string, level) = "info";
  REFLECT_FIELD(long long, timestamp) = 0;  // seconds since the Unix epoch
  REFLECT_FIELD(std::string, message);
  REFLECT_FIELD(std::string, category);
  REFLECT_FIELD(std::string, type) = "default";
};

struct SentryMessage {
  REFLECT_FIELD(std::string, release);
  REFLECT_FIELD(std::string, platform);
  REFLECT_FIELD(std::string, event_id);
  REFLECT_FIELD(std::string, culprit);
  REFLECT_FIELD(std::string, level);
  REFLECT_FIELD(long long, timestamp) = 0;  // seconds since the Unix epoch
  REFLECT_FIELD(std::optional<std::string>, message);
  // One [name, value] pair per tag, in the order added.
  REFLECT_FIELD(std::vector<std::vector<std::string>>, tags);
  // A single entry "values": the breadcrumbs, oldest first.
  REFLECT_FIELD((std::map<std::string, std::vector<SentryBreadCrumb>>), breadcrumbs);
  REFLECT_FIELD((std::map<std::string, std::string>), extra);
};

// The service's answer to a stored event.
struct PostResponseBody {
  REFLECT_FIELD(std::string, id);
};

}  // namespace sentry::details
