#include "application/output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "application/nonblocking_pipe.h"

namespace {

bool sameTerminal(int fd, struct stat const& terminal) {
  struct stat status {};
  return isatty(fd) == 1 && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == terminal.st_rdev;
}

}  // namespace

struct OutputRelay::State {
  LineHandler onLine;
  int pipeRead = -1;
  int stopRead = -1;
  int stopWrite = -1;
  std::vector<std::pair<int, int>> redirected;  // descriptor, its saved terminal
  std::thread reader;
  std::string pending;

  void hand(char const* data, std::size_t length) {
    pending.append(data, length);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      onLine(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
    }
  }

  // Reads until every writer is gone or stop is asked; then takes what is left.
  void run() {
    char buffer[4096];
    while (true) {
      pollfd fds[2] = {{pipeRead, POLLIN, 0}, {stopRead, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) {
        ssize_t const got = read(pipeRead, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        hand(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (fds[1].revents != 0) break;
    }
    // A process started meanwhile may still hold the pipe: take only what is there now.
    fcntl(pipeRead, F_SETFL, fcntl(pipeRead, F_GETFL) | O_NONBLOCK);
    for (ssize_t got; (got = read(pipeRead, buffer, sizeof buffer)) > 0;) hand(buffer, static_cast<std::size_t>(got));
    if (!pending.empty()) onLine(pending);
    pending.clear();
  }

  ~State() {
    for (int fd : {pipeRead, stopRead, stopWrite}) {
      if (fd >= 0) close(fd);
    }
  }
};

OutputRelay::OutputRelay(int terminalFd, LineHandler onLine) : state(std::make_unique<State>()) {
  state->onLine = std::move(onLine);
  struct stat terminal {};
  if (fstat(terminalFd, &terminal) != 0 || !S_ISCHR(terminal.st_mode)) return;
  std::vector<int> targets;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fd != terminalFd && sameTerminal(fd, terminal)) targets.push_back(fd);
  }
  int lines[2];
  int stops[2];
  if (targets.empty() || !openCloseOnExecPipe(lines)) return;
  if (!openCloseOnExecPipe(stops)) {
    close(lines[0]);
    close(lines[1]);
    return;
  }
  state->pipeRead = lines[0];
  state->stopRead = stops[0];
  state->stopWrite = stops[1];
  std::fflush(nullptr);
  for (int fd : targets) {
    int const saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) continue;
    if (dup2(lines[1], fd) < 0) {
      close(saved);
      continue;
    }
    state->redirected.emplace_back(fd, saved);
  }
  close(lines[1]);
  if (state->redirected.empty()) return;
  state->reader = std::thread([s = state.get()] { s->run(); });
}

OutputRelay::~OutputRelay() { stop(); }

void OutputRelay::stop() {
  if (!state->reader.joinable()) return;
  std::fflush(nullptr);
  for (auto const& [fd, saved] : state->redirected) {
    while (dup2(saved, fd) < 0 && errno == EINTR) {
    }
    close(saved);
  }
  state->redirected.clear();
  char const signal = 's';
  while (write(state->stopWrite, &signal, 1) < 0 && errno == EINTR) {
  }
  state->reader.join();
}

bool OutputRelay::active() const { return state->reader.joinable(); }
