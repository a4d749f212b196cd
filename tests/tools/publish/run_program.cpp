/*
 * Runs a program as a child process and returns its exit code and output. `runProgram` sends the
 * output to temporary files and reads them once the child has ended, while `runOnTerminal` reads a
 * pseudo-terminal until it closes and then collects the exit code.
 */
#include "tools/publish/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_dir.h"

extern char** environ;

namespace publish_test {
namespace {

// The pointers lead into the strings of `args`, which must outlive the result and stay unchanged.
// The closing null ends the list for exec.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

int exitCodeOf(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. A child that was killed by a signal
  // yields -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult runProgram(std::vector<std::string> const& arguments) {
  testing_support::TempDir const outputs;
  std::string const outFile = outputs / "stdout";
  std::string const errFile = outputs / "stderr";
  std::vector<std::string> args = arguments;
  std::vector<char*> argv = argvOf(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input meets the end of file at once and does not hang.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramResult result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    return result;
  }
  // Waiting comes first, as the files are complete only after the child ends.
  result.exitCode = exitCodeOf(pid);
  result.out = testing_support::readFile(outFile);
  result.err = testing_support::readFile(errFile);
  return result;
}

ProgramResult runOnTerminal(std::vector<std::string> const& arguments) {
  std::vector<std::string> args = arguments;
  std::vector<char*> argv = argvOf(args);
  int master = -1;
  pid_t const pid = forkpty(&master, nullptr, nullptr, nullptr);
  ProgramResult result;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return result;
  }
  if (pid == 0) {
    execv(argv[0], argv.data());
    // `_exit` skips the exit handlers and buffers copied from the test process.
    _exit(127);
  }
  // Read until the terminal closes (EIO once the child and its output are gone).
  char buffer[4096];
  for (;;) {
    ssize_t const got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      result.out.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  // Waiting before the read loop could hang, with the child blocked on a full terminal.
  result.exitCode = exitCodeOf(pid);
  return result;
}

}  // namespace publish_test
