#include "application/nonblocking_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool addFlags(int fd, bool nonBlocking) {
  int const descriptorFlags = fcntl(fd, F_GETFD);
  int const statusFlags = fcntl(fd, F_GETFL);
  return descriptorFlags >= 0 && statusFlags >= 0 && fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) == 0 &&
         (!nonBlocking || fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0);
}

bool openPipe(int fds[2], bool nonBlocking) {
  if (pipe(fds) != 0) return false;
  if (addFlags(fds[0], nonBlocking) && addFlags(fds[1], nonBlocking)) return true;
  int const error = errno;
  close(fds[0]);
  close(fds[1]);
  errno = error;
  return false;
}

}  // namespace

bool openNonBlockingPipe(int fds[2]) { return openPipe(fds, /*nonBlocking=*/true); }

bool openCloseOnExecPipe(int fds[2]) { return openPipe(fds, /*nonBlocking=*/false); }
