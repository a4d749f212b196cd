// Runs a program as a real child process and collects what it wrote, either on plain files
// (runProgram) or on a pseudo-terminal (runOnTerminal, standard output and error together).
// Each call uses its own files; calls may run in parallel.
#pragma once

#include <string>
#include <vector>

namespace publish_test {

struct ProgramResult {
  int exitCode = -1;  // -1 when the program could not run or did not exit normally
  std::string out;
  std::string err;
};

// `args[0]` is the program's path.
ProgramResult runProgram(std::vector<std::string> const& args);

// The program with a terminal as its standard input, output and error.
ProgramResult runOnTerminal(std::vector<std::string> const& args);

}  // namespace publish_test
