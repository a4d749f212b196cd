// The folder and file calls that only some systems have: exchanging two entries in one step,
// cloning a file's data blocks (copy-on-write) and flushing a whole file system. Stateless; safe from any thread.
#pragma once

namespace orvane::filesystem::detail {

// Exchanges the entries `a` and `b`, both of which must exist, in one atomic step: Linux
// renameat2(RENAME_EXCHANGE), macOS renamex_np(RENAME_SWAP). 0 on success; -1 with errno set
// on failure (EINVAL, ENOTSUP or ENOSYS where the file system or the kernel refuses).
[[nodiscard]] int exchangeEntries(char const* a, char const* b);

// Creates `to` (which must not exist) as a clone of the regular file `from` sharing its data
// blocks until either is written, with the same permission bits: Linux FICLONE, macOS
// clonefile. 0 on success; -1 with errno set on failure, `to` then absent (EOPNOTSUPP, ENOTTY,
// EXDEV or EINVAL where the file system cannot clone).
[[nodiscard]] int cloneFile(char const* from, char const* to);

// Writes every change of the file system holding the open file `fd` to stable storage in one
// batch: Linux syncfs. 0 on success; -1 with errno set on failure (ENOTSUP where the system has
// no such call).
[[nodiscard]] int flushFileSystem(int fd);

}  // namespace orvane::filesystem::detail
