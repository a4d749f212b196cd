// Test helper. "paths [args...]" prints what the running executable finds out about itself;
// "netns" reports network access in a new, empty network namespace as interfaces come up.
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/process.h"

extern char** environ;

namespace {

constexpr int kCannotIsolate = 77;

char const* ipTool() {
  for (char const* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return nullptr;
}

// Runs the ip tool with `argv` (argv[0] is "ip"); true when it exits with 0.
bool run(std::vector<char const*> argv) {
  char const* program = ipTool();
  if (program == nullptr) return false;
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool interfaceRunning(char const* name) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool running = false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (std::strcmp(entry->ifa_name, name) == 0 && (entry->ifa_flags & IFF_RUNNING)) running = true;
  }
  freeifaddrs(list);
  return running;
}

int networkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare");
    return kCannotIsolate;
  }
  // Only the loopback interface, brought up.
  if (!run({"ip", "link", "set", "lo", "up"})) return kCannotIsolate;
  std::printf("loopback=%d\n", orvane::platform::hasNetworkAccess() ? 1 : 0);

  // One end of a virtual cable up with an address, the other end down: up but not running.
  // The address is from a documentation range; nothing is ever sent.
  if (!run({"ip", "link", "add", "probe0", "type", "veth", "peer", "name", "probe1"}) ||
      !run({"ip", "addr", "add", "198.51.100.1/24", "dev", "probe0"}) ||
      !run({"ip", "link", "set", "probe0", "up"})) {
    return kCannotIsolate;
  }
  std::printf("no-carrier=%d\n", orvane::platform::hasNetworkAccess() ? 1 : 0);

  if (!run({"ip", "link", "set", "probe1", "up"})) return kCannotIsolate;
  // The carrier comes up asynchronously; wait for it (bounded) before asking.
  for (int i = 0; i < 1000 && !interfaceRunning("probe0"); ++i) usleep(10000);
  if (!interfaceRunning("probe0")) return kCannotIsolate;
  std::printf("running=%d\n", orvane::platform::hasNetworkAccess() ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "paths") == 0) {
    std::vector<std::string> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
    std::printf("executable=%s\n", orvane::platform::getApplicationExecutableName(args).toUnixyPath().c_str());
    std::printf("bundle=%s\n", orvane::platform::getMainBundlePath().toUnixyPath().c_str());
    std::printf("application=%s\n", orvane::platform::getApplicationDir(args).toUnixyPath().c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "netns") == 0) return networkNamespace();
  std::fprintf(stderr, "usage: platform_probe paths [args...] | netns\n");
  return 2;
}
