// Publishing releases into an update-service folder, and changing their availability.
//
// publishRelease turns a folder into blobs in the content-addressed store (each file raw, and
// LZMA-compressed where that is smaller or asked for), a release manifest stored under its own
// SHA-1, and a new first entry in the component's release list of the product manifest (which
// is created when missing). Blobs already stored are not written again, so publishing the same
// folder twice adds no blob, and a stored blob whose bytes no longer match its name is replaced.
// A file whose raw blob is stored already is not compressed again: its LZMA blob, if any, is
// taken from the releases published before. A release of a component that lacks what the
// bootstrap needs (component_rules.h) is refused, and a version that is published with other
// contents is refused right after hashing, before any storing. The product manifest is
// replaced last and in one rename: any failure before leaves it as it was. rolloutRelease
// changes the roll-out state of a release that is published already. With a signing key both
// write the product manifest's signature beside it; without one they refuse to change a product
// manifest that is signed.
//
// Thread safety: each call works on its own; two calls on one service folder at the same time
// may lose one of their product-manifest updates (blobs are safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "filesystem/base_filesystem.h"
#include "tools/publish/progress.h"

namespace publish {

enum class LzmaMode { Auto, Always, Never };

struct ReleaseOptions {
  std::string service;  // the service folder
  std::string baseUrl;  // the address the service folder is served at
  std::string component;
  std::string version;
  std::string from;  // the folder to publish
  std::uint32_t group = 0;
  std::int32_t progress = 100;
  LzmaMode lzma = LzmaMode::Auto;
  std::string channel;  // empty: the default product manifest
  std::string manifestUrl = build_settings::kUpdateManifestUrl;
  bool force = false;      // publish even when the folder lacks what the component needs
  std::string signingKey;  // key file (signing.h); empty: the product manifest is not signed
};

struct ReleaseSummary {
  std::string productManifest;  // its path below the service folder
  std::string releaseManifestSha1;
  std::string releaseManifestUrl;
  std::size_t files = 0;
  std::size_t directories = 0;
  std::size_t links = 0;
  std::size_t lzmaFiles = 0;   // files that also have an LZMA blob
  std::size_t blobsAdded = 0;  // release manifest included
  std::uint64_t bytesAdded = 0;
  std::size_t blobsRepaired = 0;      // stored blobs replaced because their bytes did not match
  bool alreadyPublished = false;      // that version with these contents was there already
  std::vector<std::string> warnings;  // things that are allowed but likely mistakes
};

// Publishes through `fs`. False with a message in `error` when nothing was published; the
// product manifest is then as it was (blobs written before the failure stay: they are named by
// their contents).
[[nodiscard]] bool publishRelease(orvane::filesystem::base_filesystem const& fs, ReleaseOptions const& options,
                                  Progress& progress, ReleaseSummary& summary, std::string& error);

struct RolloutOptions {
  std::string service;
  std::string component;
  std::string version;
  std::int32_t progress = 100;
  std::optional<std::uint32_t> group;  // unchanged when absent
  std::string channel;
  std::string manifestUrl = build_settings::kUpdateManifestUrl;
  std::string signingKey;  // key file (signing.h); empty: the product manifest is not signed
};

// Where the changed release stands in its component's list, which decides who is offered it.
struct RolloutSummary {
  std::uint32_t group = 0;   // its group after the change
  bool newest = false;       // it is the first of the list: players on snapshots take it
  bool stableTakes = false;  // players on stable versions take it
};

// Changes the product manifest through `fs`. False with a message in `error` when the release
// is not published or the product manifest cannot be replaced; it is then as it was.
[[nodiscard]] bool rolloutRelease(orvane::filesystem::base_filesystem const& fs, RolloutOptions const& options,
                                  RolloutSummary& summary, std::string& error);

// The product manifest's path below the service folder for `manifestUrl` and `channel`; absent
// when the address has no usable path.
[[nodiscard]] std::optional<std::string> productManifestPath(std::string const& manifestUrl,
                                                             std::string const& channel);

}  // namespace publish
