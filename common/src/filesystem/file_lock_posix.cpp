#include "filesystem/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "filesystem/errno_error.h"

namespace orvane::filesystem {

using detail::errno_error;
using detail::last_errno_error;

// Owns the open file; closing it releases the lock.
struct file_lock::descriptor {
  explicit descriptor(int fd_) : fd(fd_) {}
  ~descriptor() { ::close(fd); }
  descriptor(descriptor const&) = delete;
  descriptor& operator=(descriptor const&) = delete;
  int fd;
};

file_lock::file_lock() = default;
file_lock::~file_lock() = default;

bool file_lock::open(path const& p, std::error_code& ec) {
  file.reset();
  locked = false;
  int fd;
  do {
    fd = ::open(p.toUnixyPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec = last_errno_error();
    return false;
  }
  file = std::make_unique<descriptor>(fd);
  ec.clear();
  return true;
}

bool file_lock::try_lock(std::error_code& ec) {
  if (!file) {
    ec = errno_error(EBADF);
    return false;
  }
  if (locked) {
    ec.clear();
    return true;
  }
  int result;
  do {
    result = ::flock(file->fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    locked = true;
    ec.clear();
    return true;
  }
  if (errno == EWOULDBLOCK) {
    ec.clear();
    return false;
  }
  ec = last_errno_error();
  return false;
}

}  // namespace orvane::filesystem
