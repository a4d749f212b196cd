// The signature check of a downloaded product manifest, for a build that trusts a list of
// signing keys (trovel/manifest_signature.h describes the ".sig" file).
//
// Blocks while the network queue's worker thread downloads the signature, so it must not be
// called on that thread; it keeps no state, so any other thread may call it.
#pragma once

#include <string>
#include <vector>

namespace orvane::net {
class NetQueue;
}

// Whether `manifest`, the bytes downloaded from `url`, is signed by one of `trustedKeys`:
// downloads "<url>.sig" and checks it. False (with the reason logged) when the signature is
// missing, malformed, by another key, or not over these bytes at this address. True at once,
// without any request, when `trustedKeys` is empty.
[[nodiscard]] bool isTrustedManifest(orvane::net::NetQueue& queue, std::string const& url, std::string const& manifest,
                                     std::vector<std::string> const& trustedKeys);
