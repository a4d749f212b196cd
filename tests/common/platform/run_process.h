// Runs a program as a real child process with its output captured in files of a TempDir.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. Passing it on gives the child the current
// environment.
extern char** environ;

namespace platform_test {

struct ProcessResult {
  bool started = false;
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Waits for the child to end. The two file names are fixed, so runs sharing a TempDir must not
// overlap; a later run truncates the earlier output.
inline ProcessResult runProcess(std::string const& program, std::vector<std::string> const& args,
                                testing_support::TempDir const& scratch) {
  ProcessResult result;
  std::string const outFile = scratch / "child.out";
  std::string const errFile = scratch / "child.err";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // The pointers borrow from program and args, which outlive the call.
  for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  int const rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself; the result then keeps its defaults.
  if (rc != 0) return result;
  result.started = true;
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // Read only after waitpid, when the child has finished writing.
  result.out = testing_support::readFile(outFile);
  result.err = testing_support::readFile(errFile);
  return result;
}

}  // namespace platform_test
