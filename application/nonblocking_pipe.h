// Pipes whose ends are closed in started programs: non-blocking ones for waking a waiting
// thread, blocking ones for carrying output. Safe from any thread.
#pragma once

// Fills fds with the read end (fds[0]) and the write end (fds[1]); false with errno set when
// the pipe cannot be made. On Linux both flags are set atomically with the pipe; Darwin has no
// pipe2, so a program started by another thread in between may inherit the ends.
[[nodiscard]] bool openNonBlockingPipe(int fds[2]);

// The same with both ends blocking, only closed in started programs.
[[nodiscard]] bool openCloseOnExecPipe(int fds[2]);
