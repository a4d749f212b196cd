// Checks a published service from the outside, as a player's updater meets it: the product
// manifest at its address, the release manifest of every release some player can be offered,
// and every blob those name, each fetched in full through the network queue and checked by
// status, size and SHA-1. Each fault is one line naming the address and what is wrong (not
// found, other bytes, an HTML page instead of the document, nothing reachable at the base
// address).
//
// Thread safety: a plain function; callable from any thread once trovel::init() has run. It
// starts the network library when needed and runs a network queue of its own for the call.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "build_settings.h"
#include "tools/publish/verifier.h"
#include "trovel/manifests.h"

namespace publish {

struct OnlineVerifyOptions {
  std::string manifestUrl = build_settings::kUpdateManifestUrl;  // the default channel's address
  std::string channel;                                           // empty: the default channel
  std::string caFile;  // a PEM file of authorities to trust instead of the system's; empty: the system's
};

// `productManifests` counts the one product manifest read, `releases` the offered releases,
// `blobs` the distinct blob addresses fetched.
[[nodiscard]] VerifyReport verifyOnline(OnlineVerifyOptions const& options);

// The indices of the releases of one component's list (newest first) that some player can be
// offered: the newest (players on snapshots), each with a progress above 0 up to the first one
// complete (a progress above 99, or negative), that one (players on stable versions), or the
// oldest when none is complete.
[[nodiscard]] std::vector<std::size_t> offeredReleases(std::vector<trovel::Release> const& releases);

}  // namespace publish
