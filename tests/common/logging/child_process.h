// Runs a program as a real child process with its standard streams redirected to files in a
// folder of the caller (a TempDir), and collects what it wrote. One call per thread at a time.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace logging_test {

struct ProcessResult {
  // The exit status; -1 when the program could not be started or did not exit normally.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// `stdinFile` empty: the child reads /dev/null.
inline ProcessResult runProcess(std::vector<std::string> const& args, testing_support::TempDir const& folder,
                                std::string const& stdinFile = "") {
  static unsigned counter = 0;
  std::string const stem = folder / ("child-" + std::to_string(++counter));
  std::string const outFile = stem + ".out";
  std::string const errFile = stem + ".err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<char*> argv;
  for (std::string const& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  ProcessResult result;
  pid_t pid = 0;
  int const spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = testing_support::readFile(outFile);
  result.err = testing_support::readFile(errFile);
  return result;
}

}  // namespace logging_test
