/*
 * Runs a private Xvfb server and starts client programs on it, collecting their output and exit
 * status. start() must succeed first, since it learns the display number that run() puts into each
 * client's environment. Both hand a pipe to the child through posix_spawn and close their own copy
 * of the write end, so that the child's exit is seen as end of file. The destructor stops the
 * server.
 */
#include "support/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testing_support {
namespace {

// Limits each wait for more output, not the whole start.
constexpr int kStartTimeoutMs = 20000;

// The environment of this process with DISPLAY replaced.
std::vector<std::string> environmentWith(std::string const& display) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // WAYLAND_DISPLAY is dropped too, since a toolkit that prefers Wayland would otherwise open
    // its window on the developer's desktop.
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0 && std::strncmp(*entry, "WAYLAND_DISPLAY=", 16) != 0) {
      result.emplace_back(*entry);
    }
  }
  result.push_back("DISPLAY=" + display);
  return result;
}

// The result points into `texts`, which must stay alive and unchanged until the spawn call
// returns. The closing null is how argv and envp mark their end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

VirtualDisplay::~VirtualDisplay() { stop(); }

void VirtualDisplay::stop() {
  // Also keeps kill() from getting 0 or -1, which would signal a process group or every process it
  // may.
  if (server <= 0) return;
  kill(server, SIGTERM);
  int status = 0;
  // Reaps the child, so no zombie is left and the server is gone when stop() returns.
  waitpid(server, &status, 0);
  server = -1;
}

std::optional<std::string> VirtualDisplay::start() {
  int fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child, which gets just the copy made by
  // dup2.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
  // Xvfb writes the display number it chose to the descriptor given by -displayfd.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
  std::vector<char*> argv = pointers(arguments);
  int const spawned = posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If Xvfb exits early, the read below now returns 0 at once instead of the poll running into its
  // timeout.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    server = -1;
    // posix_spawnp returns the error number, so errno is not used here.
    return std::string("Xvfb cannot be started: ") + std::strerror(spawned);
  }
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  // The number may arrive in pieces, and only the newline shows that it is complete: "9" followed
  // by "9\n" gives ":99".
  while (number.find('\n') == std::string::npos && poll(&wait, 1, kStartTimeoutMs) > 0) {
    char buffer[16];
    ssize_t const got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  // `server` stays set here, so a process that is still running is ended by stop() or the
  // destructor.
  if (number.find('\n') == std::string::npos) return std::string("Xvfb did not report a display");
  display = ":" + number.substr(0, number.find('\n'));
  return std::nullopt;
}

VirtualDisplay::Result VirtualDisplay::run(std::string const& program,
                                           std::vector<std::string> const& arguments) const {
  Result result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Bounded: a client that hangs on the display (seen once with xdotool search) ends with 124.
  std::vector<std::string> all{"timeout", "-k", "2", "10", program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(all);
  std::vector<std::string> environment = environmentWith(display);
  std::vector<char*> envp = pointers(environment);
  pid_t child = -1;
  // timeout sends SIGTERM after 10 seconds and SIGKILL 2 seconds later if the program is still
  // there.
  int const spawned = posix_spawnp(&child, "timeout", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  // The output is read to its end before waiting. A child that filled the pipe would block and
  // never exit if waitpid came first.
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // After an end by signal, `status` keeps the value that Result starts with.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace testing_support
