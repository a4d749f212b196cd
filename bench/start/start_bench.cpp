// The pieces bench/start/run times:
//   bench_start serve SERVICE PORT
//       serves SERVICE over HTTP on 127.0.0.1:PORT until killed; prints "ready" once listening
//   bench_start time RUNS COMMAND [ARGS...]
//       runs COMMAND RUNS times (its output discarded, each run must end with status 0) and
//       prints the median and the best wall time in milliseconds
//   bench_start exec COMMAND [ARGS...]
//       prints "exec " and the wall-clock time in microseconds, then becomes COMMAND
//   bench_start credits
//       the credits steps of a start, cold as in a fresh process: registering the types and
//       getting the serialized text the core receives; prints milliseconds for each and the
//       text's size
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "application/credits/credits.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int serve(std::string const& folder, int port) {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.set_file_extension_and_mimetype_mapping("json", "application/octet-stream");
  if (!server.set_mount_point("/", folder) || !server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "cannot serve %s on port %d\n", folder.c_str(), port);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

// Wall time of one run in milliseconds; negative when it failed.
double runOnce(std::vector<char*> const& argv) {
  Clock::time_point const start = Clock::now();
  pid_t const child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int const null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return millisecondsSince(start);
}

int time(int runs, std::vector<std::string> const& command) {
  std::vector<char*> argv;
  for (std::string const& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double const took = runOnce(argv);
    if (took < 0) {
      std::fprintf(stderr, "%s failed\n", argv[0]);
      return 1;
    }
    times.push_back(took);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f %.2f\n", times[times.size() / 2], times.front());
  return 0;
}

int execWithTime(std::vector<std::string> const& command) {
  std::vector<char*> argv;
  for (std::string const& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  auto const now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("exec %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  std::fflush(stdout);
  ::execvp(argv[0], argv.data());
  std::perror(argv[0]);
  return 127;
}

int credits() {
  Clock::time_point start = Clock::now();
  registerLicenseTypes();
  double const registering = millisecondsSince(start);
  start = Clock::now();
  std::size_t const bytes = getSerializedCredits().size();
  double const serializing = millisecondsSince(start);
  std::printf("%.3f %.3f %zu\n", registering, serializing, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> const args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "serve") return serve(args[1], std::stoi(args[2]));
  if (args.size() >= 3 && args[0] == "time") return time(std::stoi(args[1]), {args.begin() + 2, args.end()});
  if (args.size() >= 2 && args[0] == "exec") return execWithTime({args.begin() + 1, args.end()});
  if (args.size() == 1 && args[0] == "credits") return credits();
  std::fprintf(stderr,
               "usage: %s serve SERVICE PORT | time RUNS COMMAND [ARGS...] |\n"
               "       exec COMMAND [ARGS...] | credits\n",
               argv[0]);
  return 2;
}
