// Reads the folder a release is made from: its regular files (with size and executable bit),
// its directories (empty ones too) and its symbolic links (with their targets, never followed).
// Anything else (pipes, sockets, devices) and any link that leads out of the folder makes the
// folder unusable: a release installs exactly these three kinds, all inside one folder.
//
// Thread safety: a plain function; callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace publish {

struct ScannedFile {
  orvane::filesystem::path full;  // where it is read from
  std::string key;                // its path below the folder, with "/" separators
  std::uint64_t size = 0;
  bool executable = false;
};

struct FolderContents {
  orvane::filesystem::path folder;  // absolute, without links
  std::vector<ScannedFile> files;
  std::vector<std::string> directories;      // keys, the folder itself excluded
  std::map<std::string, std::string> links;  // key -> target with "/" separators
  std::uint64_t totalBytes = 0;
};

// Fills `contents` from `folder`. False when the folder cannot be read or holds entries a
// release cannot carry; `problems` then lists each of them, one sentence per entry.
[[nodiscard]] bool scanFolder(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& folder,
                              FolderContents& contents, std::vector<std::string>& problems);

}  // namespace publish
