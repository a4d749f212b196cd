#include "filesystem/folder_calls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane::filesystem::detail {

int exchangeEntries(char const* a, char const* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }

int cloneFile(char const* from, char const* to) {
  int const source = ::open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return -1;
  struct stat st {};
  bool const stated = ::fstat(source, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    int const error = stated ? EINVAL : errno;
    ::close(source);
    errno = error;
    return -1;
  }
  int const clone = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (clone < 0) {
    int const error = errno;
    ::close(source);
    errno = error;
    return -1;
  }
  int result = ::ioctl(clone, FICLONE, source);
  int error = errno;
  // The creation mode passed the umask; the clone gets exactly the source's bits.
  if (result == 0 && ::fchmod(clone, st.st_mode & 07777) != 0) {
    result = -1;
    error = errno;
  }
  ::close(source);
  if (::close(clone) != 0 && result == 0) {
    result = -1;
    error = errno;
  }
  if (result != 0) ::unlink(to);
  errno = error;
  return result;
}

int flushFileSystem(int fd) {
  int result;
  do {
    result = ::syncfs(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace orvane::filesystem::detail
