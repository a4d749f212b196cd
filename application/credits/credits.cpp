/*
 * Parses JSON credit texts and merges them into one list in order of first appearance. The
 * process-wide list is built from the two compiled-in texts when first asked for; the one-argument
 * mergeCredits and the serialisation work on that same object, so a later merge shows in later
 * output.
 */
#include "application/credits/credits.h"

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

void mergeCredits(Credits& credits, std::string const& json) {
  // Parse errors are deliberately not looked at: whatever was bound is merged.
  reflection::json::ParseRootContext context("Ignored");
  Credits fresh;
  reflection::json::fromString(fresh, json, context);

  // Holds the pairs already listed and grows with each one added, so duplicates inside the new
  // text are dropped too. Versions 1.2 and 1.3 of one library both stay; a second 1.2 is dropped
  // even if its licence text differs.
  std::set<std::pair<std::string, std::string>> known;
  for (auto const& library : credits.libraries) known.emplace(library.name, library.version);
  for (auto& library : fresh.libraries) {
    if (known.emplace(library.name, library.version).second) credits.libraries.push_back(std::move(library));
  }
}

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

void mergeCredits(std::string const& json) { mergeCredits(getCredits(), json); }

std::string getSerializedCredits() {
  std::ostringstream text;
  text << reflection::json::serialize(getCredits());
  return text.str();
}
