// The file calls whose form differs between the POSIX systems: the modification time of a stat
// record and flushing a file to the disk. Stateless; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace orvane::filesystem::detail {

// The modification time of `st` in microseconds since 1970.
[[nodiscard]] std::int64_t modificationTimeMicros(struct stat const& st);

// Makes the written data of the open file `fd` durable: fsync, and on macOS, where fsync only
// hands the data to the drive, F_FULLFSYNC (fsync where the file system has no such request).
// Retries on EINTR. 0 on success; -1 with errno set on failure.
[[nodiscard]] int flushToDisk(int fd);

}  // namespace orvane::filesystem::detail
