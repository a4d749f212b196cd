// A second folder holding what another holds, at almost no cost in space or time: every regular
// file becomes a hard link to the original (a copy-on-write clone where links are refused, a
// plain copy where neither works), links are created again with their targets, folders are
// created. Whoever writes into the clone must replace its files, never write into them: a file
// that is still a hard link shares every change, its permission bits included, with the original.
//
// Thread-safe as far as the file system given is; one call works on its own two trees, its
// files on several threads at once, so that file system is called from all of them.
#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

namespace orvane::filesystem {

// How the files of a clone were made.
struct tree_clone_counts {
  std::uint64_t linked = 0;
  std::uint64_t cloned = 0;
  std::uint64_t copied = 0;
};

// Creates the folder `to`, which must not exist (EEXIST), as a clone of the folder `from`.
// Entries that are neither files, folders nor links (pipes, sockets) are left out. `fresh`
// receives every folder created and every file copied or cloned: what must be flushed before
// the clone can outlive a crash (linked files are the originals, flushed already). False on the
// first failure (ec set), with the partial clone left for the caller to remove.
[[nodiscard]] bool clone_tree(base_filesystem const& fs, path const& from, path const& to, std::vector<path>& fresh,
                              tree_clone_counts& counts, std::error_code& ec);

}  // namespace orvane::filesystem
