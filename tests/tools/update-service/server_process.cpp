/*
 * Runs a program as a child process and ties its lifetime to one object. Starting blocks until the
 * child's first output line or end of file, and the port is later parsed from that stored line.
 * When the child ends without a line, its process id and the pipe stay set, so stopping can still
 * reap it and give its exit status.
 */
#include "tools/update-service/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

extern char** environ;

namespace update_service_test {

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(std::vector<std::string> const& arguments, std::string const& errorFile) {
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy as descriptor 1. If this one stayed open, the read below would
  // never see end of file from a child that exits silently.
  close(pipeEnds[1]);
  if (spawned != 0) {
    pid = -1;
    close(pipeEnds[0]);
    return false;
  }
  output = pipeEnds[0];
  // The line arrives once the server listens; end of file means it gave up.
  char c = 0;
  for (;;) {
    ssize_t const got = read(output, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

int ServerProcess::port() const {
  std::smatch match;
  if (!std::regex_match(line, match, std::regex("listening on https?://127\\.0\\.0\\.1:([0-9]+)"))) return 0;
  return std::stoi(match[1]);
}

int ServerProcess::stop() {
  if (pid < 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  // A server that does not end on SIGTERM is killed after a while, so that a test fails
  // instead of hanging.
  bool ended = false;
  for (int waited = 0; !ended && waited < 1000; ++waited) {
    pid_t const got = waitpid(pid, &status, WNOHANG);
    ended = got == pid || (got < 0 && errno != EINTR);
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    status = -1;
  }
  // A second call, such as the destructor's after an explicit stop, now returns -1 instead of
  // signalling a process id that may be in use again.
  pid = -1;
  if (output >= 0) close(output);
  output = -1;
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace update_service_test
