#include "filesystem/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::filesystem::detail {

std::int64_t modificationTimeMicros(struct stat const& st) {
  return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000 + st.st_mtimespec.tv_nsec / 1000;
}

int flushToDisk(int fd) {
  int result;
  do {
    result = ::fcntl(fd, F_FULLFSYNC);
  } while (result != 0 && errno == EINTR);
  // Network and some external file systems refuse F_FULLFSYNC; fsync is the most they offer.
  if (result == 0 || errno == EBADF) return result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace orvane::filesystem::detail
