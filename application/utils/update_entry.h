// One component release to install: where its release manifest is, how to check it, and which
// version file records it once installed. Produced by the update decision, consumed by the
// updater flow and the update engine. A plain value; copy it freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "filesystem/path.h"

struct UpdateEntry {
  std::string version;       // the release's version name
  std::string manifestUrl;   // address of the release manifest
  std::string manifestSha1;  // SHA-1 of the release manifest, 40 lowercase hexadecimal digits
  // Receives `version` after a successful update; absent when nothing records the release.
  std::optional<orvane::filesystem::path> versionFile;
  std::uint64_t manifestSize = 0;  // announced size of the release manifest; 0 when not given
};
