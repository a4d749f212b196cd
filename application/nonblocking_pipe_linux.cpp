#include "application/nonblocking_pipe.h"

#include <fcntl.h>
#include <unistd.h>

bool openNonBlockingPipe(int fds[2]) { return pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

bool openCloseOnExecPipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }
