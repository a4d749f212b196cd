// Checks an update-service folder end to end: every product manifest against its SHA-1 record,
// every release it lists (release manifest present, of the announced size and SHA-1, readable),
// every download of every file (blob present, of the announced size and SHA-1, an LZMA blob
// decoding to exactly the raw file), every entry path and link target, every blob of the
// store against its own name, and every product-manifest signature present against the
// manifest's bytes at its path (the key it names must have made it).
//
// Thread safety: a plain function; callable from any thread (trovel::init() must have run).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "filesystem/base_filesystem.h"

namespace publish {

struct VerifyReport {
  // One line per fault: "<path below the service folder>: <what is wrong>".
  std::vector<std::string> problems;
  std::size_t productManifests = 0;
  std::size_t releases = 0;
  std::size_t blobs = 0;                           // files in the store
  std::map<std::string, std::size_t> signingKeys;  // product manifests signed, by key id

  bool ok() const { return problems.empty(); }
};

// Reads the service folder through `fs`.
[[nodiscard]] VerifyReport verifyService(orvane::filesystem::base_filesystem const& fs, std::string const& service);

}  // namespace publish
