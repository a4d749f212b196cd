// The open-source libraries the programs contain, each with its version, project address and
// full licence text, handed to the launcher core as one JSON text. Built once from the credit
// texts compiled into the program (common_licenses.json, curl_licenses.json, written at build
// time from the build machine's packages), merged without duplicate (name, version) pairs. The
// build also serializes the merged credits once (credits-serialize) and compiles that text in,
// so that a start hands it over without parsing, merging or serializing anything.
//
// Thread safety: the process-wide credits are created under the thread-safe initialisation of
// a function-local static. mergeCredits has no lock; call it at start-up, before other threads
// read the credits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reflection/reflection.h"

struct LicenseInfo {
  LicenseInfo() = default;
  LicenseInfo(std::string libraryName, std::string libraryVersion, std::string projectUrl, std::string licenseText);

  REFLECT_FIELD(std::string, name);
  REFLECT_FIELD(std::string, version);
  REFLECT_FIELD(std::string, url);
  REFLECT_FIELD(std::string, license);
};

struct Credits {
  REFLECT_FIELD(std::vector<LicenseInfo>, libraries);
};

// Credits JSON texts compiled into the program: the libraries the programs link directly, and
// libcurl with what it loads.
extern std::string_view const COMMON_LICENSES;
extern std::string_view const CURL_LICENSES;
// The merged compiled-in credits as serializeCredits writes them, made at build time.
extern std::string_view const SERIALIZED_CREDITS;

// Registers Credits and LicenseInfo with the type registry.
void registerLicenseTypes();

// The process-wide credits: COMMON_LICENSES, then CURL_LICENSES, merged on first use.
Credits& getCredits();

// Appends to `credits` every library of `json` whose (name, version) pair it does not hold
// yet, in order. A text that does not parse or bind contributes only what was bound.
void mergeCredits(Credits& credits, std::string const& json);
// The same into the process-wide credits.
void mergeCredits(std::string const& json);

// `credits` as JSON text (tab-indented, members in key order).
std::string serializeCredits(Credits const& credits);

// Whether mergeCredits(json) has added a library to the process-wide credits.
bool processCreditsChanged();

// The process-wide credits as JSON text: SERIALIZED_CREDITS while nothing was merged into them,
// else serializeCredits of them.
std::string getSerializedCredits();
