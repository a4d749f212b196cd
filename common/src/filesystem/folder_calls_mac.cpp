#include "filesystem/folder_calls.h"

#include <sys/clonefile.h>

#include <cerrno>
#include <cstdio>

namespace orvane::filesystem::detail {

int exchangeEntries(char const* a, char const* b) { return ::renamex_np(a, b, RENAME_SWAP); }

// clonefile keeps the permission bits (and the owner, for the file's own user).
int cloneFile(char const* from, char const* to) { return ::clonefile(from, to, CLONE_NOFOLLOW); }

// No call flushes a whole volume at once; each file is flushed on its own.
int flushFileSystem(int) {
  errno = ENOTSUP;
  return -1;
}

}  // namespace orvane::filesystem::detail
