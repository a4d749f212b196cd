// Where an update keeps the SHA-1 of an installed folder's files between runs, and whether a
// run may trust what is kept there. A kept hash only spares reading a file whose size and
// modification time are unchanged; downloads and staged blobs are always checked by reading.
//
// Thread safety: plain values and functions of their arguments; inspectInstalledFolder hashes
// on its own pool and returns when done.
#pragma once

#include <system_error>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "trovel/release.h"

struct InspectionCache {
  // Empty: the run hashes in memory and keeps nothing.
  orvane::filesystem::path file;
  // Trust nothing kept: every file is read, and the cache is written anew from what was read.
  bool renew = false;
};

// The cache of `target` below `dataFolder` (a file of its "launcher_hash_cache" folder named by
// the SHA-1 of the target's path, so that two folders never share one), renewed when the run
// is a repair: a repair must also mend a file whose bytes changed while its size and time did
// not. In memory only when `dataFolder` is empty.
[[nodiscard]] InspectionCache inspectionCacheFor(orvane::filesystem::path const& dataFolder,
                                                 orvane::filesystem::path const& target, bool repair);

// Removes the cache of `target` below `dataFolder`, so that the next update reads every file of
// it (a repair left to a later run). A missing cache counts as removed; a failure is logged.
void forgetInspectionCache(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& dataFolder,
                           orvane::filesystem::path const& target);

// The release found in `target` (release::fromInspectedFolder), hashing through `cache`. When
// the cache's folder cannot be created the inspection runs in memory, after a log line.
[[nodiscard]] trovel::release inspectInstalledFolder(orvane::filesystem::base_filesystem const& fs,
                                                     orvane::filesystem::path const& target,
                                                     InspectionCache const& cache, std::error_code& ec);
