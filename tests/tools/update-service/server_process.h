// The update-service program as a real child process for the length of a test: started with
// its standard output on a pipe (from which the first line is read) and its standard error in
// a file, stopped with SIGTERM. One object per server; not thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace update_service_test {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(ServerProcess const&) = delete;
  ServerProcess& operator=(ServerProcess const&) = delete;

  // Starts `args` (args[0] the program) and waits for its first line on standard output.
  // False when it cannot start or closes its output first (it has exited then; see stop()).
  bool start(std::vector<std::string> const& args, std::string const& errorFile);

  std::string const& firstLine() const { return line; }
  pid_t processId() const { return pid; }
  // The port of the first line "listening on <scheme>://127.0.0.1:<port>"; 0 when it is not that.
  int port() const;

  // Sends SIGTERM (unless it has ended), waits, and returns the exit status; -1 when it did
  // not exit normally, was not started or had to be killed after 10 s.
  int stop();

 private:
  pid_t pid = -1;
  int output = -1;
  std::string line;
};

}  // namespace update_service_test
