#include "application/nonblocking_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool addFlags(int fd) {
  int const descriptorFlags = fcntl(fd, F_GETFD);
  int const statusFlags = fcntl(fd, F_GETFL);
  return descriptorFlags >= 0 && statusFlags >= 0 && fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) == 0 &&
         fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0;
}

}  // namespace

bool openNonBlockingPipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  if (addFlags(fds[0]) && addFlags(fds[1])) return true;
  int const error = errno;
  close(fds[0]);
  close(fds[1]);
  errno = error;
  return false;
}
