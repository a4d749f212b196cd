#include "application/credits/credits.h"

#include <atomic>
#include <set>
#include <sstream>
#include <utility>

#include <json/writer.h>

#include "reflection/json.h"

LicenseInfo::LicenseInfo(std::string libraryName, std::string libraryVersion, std::string projectUrl,
                         std::string licenseText)
    : name(std::move(libraryName)),
      version(std::move(libraryVersion)),
      url(std::move(projectUrl)),
      license(std::move(licenseText)) {}

void registerLicenseTypes() { reflection::registerType<Credits>(); }

namespace {

std::atomic<bool> processChanged{false};

// Appends the libraries of `json` that `credits` lacks; returns how many.
std::size_t appendNewLibraries(Credits& credits, std::string const& json) {
  // Parse errors are deliberately not looked at: whatever was bound is merged.
  reflection::json::ParseRootContext context("Ignored");
  Credits fresh;
  reflection::json::fromString(fresh, json, context);

  std::set<std::pair<std::string, std::string>> known;
  for (auto const& library : credits.libraries) known.emplace(library.name, library.version);
  std::size_t added = 0;
  for (auto& library : fresh.libraries) {
    if (known.emplace(library.name, library.version).second) {
      credits.libraries.push_back(std::move(library));
      ++added;
    }
  }
  return added;
}

}  // namespace

void mergeCredits(Credits& credits, std::string const& json) { appendNewLibraries(credits, json); }

Credits& getCredits() {
  // Merges into the local `built`: the one-argument overload would call getCredits() again during
  // the initialisation of its own static.
  static Credits credits = [] {
    Credits built;
    mergeCredits(built, std::string(COMMON_LICENSES));
    mergeCredits(built, std::string(CURL_LICENSES));
    return built;
  }();
  return credits;
}

void mergeCredits(std::string const& json) {
  if (appendNewLibraries(getCredits(), json) > 0) processChanged = true;
}

bool processCreditsChanged() { return processChanged; }

std::string serializeCredits(Credits const& credits) {
  std::ostringstream text;
  text << reflection::json::serialize(credits);
  return text.str();
}
