// The severities and breadcrumb categories of error reports, with the names the report
// service receives. The name tables are built before main() and only read afterwards, so
// every function here may be called from any thread.
#pragma once

#include <string>

#include "reflection/reflection.h"

namespace sentry::details {

REFLECT_ENUM(Severity, int, Debug, Info, Warning, Error, Fatal);

enum class Category : int {
  Startup,
  Shutdown,
  Auth,
  Messaging,
  Game,
  Network,
  Analytics,
  Product,
  Skins,
  Thread,
  ModelData,
  Config,
  Hearthnet,
  Test,
  Update,
  File,
  Parsing,
  StonewickServices,
};

// The report name ("error", ...); "unknown" for a value outside the enumeration.
std::string severityToString(Severity severity);
// The report name ("update", ...); "unknown" for a value outside the enumeration.
std::string categoryToString(Category category);
// The enumerator's own name ("Error", ...) as printed in a stream prefix; "INVALID" when none.
std::string severityName(Severity severity);

}  // namespace sentry::details
