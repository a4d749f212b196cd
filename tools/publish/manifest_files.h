// Reading and writing the manifests of an update-service folder through the registered manifest
// types and the JSON binding. A product manifest is replaced in one rename, and its SHA-1 record
// (service_layout.h) and its signature (signing.h) right after it; the JSON text is a deterministic function of the
// document, so publishing the same folder twice gives the same release manifest and the same SHA-1.
//
// Thread safety: plain functions; callable from any thread (trovel::init() must have run).
#pragma once

#include <optional>
#include <string>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "tools/publish/signing.h"
#include "trovel/manifests.h"

namespace publish {

// The text written for a document: two-blank indentation, members in key order, a final line end.
[[nodiscard]] std::string releaseManifestText(trovel::ReleaseManifest const& manifest);
[[nodiscard]] std::string productManifestText(trovel::ProductManifest const& manifest);

// Reads the product manifest at `file`. A missing file gives true and an empty `manifest`.
// False with a message in `error` when the file exists but cannot be read or is not a product
// manifest (the parse errors are also logged).
[[nodiscard]] bool loadProductManifest(orvane::filesystem::base_filesystem const& fs,
                                       orvane::filesystem::path const& file,
                                       std::optional<trovel::ProductManifest>& manifest, std::string& error);

// Replaces the product manifest at `file` (creating its folders), then its SHA-1 record and,
// with a `signer`, its signature "<name>.sig". False with a message in `error` on failure; the
// manifest is then unchanged, unless only the record or the signature could not be renamed into
// place, which the message says.
[[nodiscard]] bool saveProductManifest(orvane::filesystem::base_filesystem const& fs,
                                       orvane::filesystem::path const& file, trovel::ProductManifest const& manifest,
                                       ManifestSigner const* signer, std::string& error);

}  // namespace publish
