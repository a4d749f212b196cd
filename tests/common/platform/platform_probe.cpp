// Test helper. "paths [args...]" prints what the running executable finds out about itself;
// "netns" reports network access in a new, empty network namespace as interfaces come up.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/process.h"
#include "support/network_namespace.h"

namespace {

constexpr int kCannotIsolate = 77;

int networkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare");
    return kCannotIsolate;
  }
  // Only the loopback interface, brought up.
  if (!testing_support::runIp({"link", "set", "lo", "up"})) return kCannotIsolate;
  std::printf("loopback=%d\n", orvane::platform::hasNetworkAccess() ? 1 : 0);

  // One end of a virtual cable up with an address, the other end down: up but not running.
  // The address is from a documentation range; nothing is ever sent.
  if (!testing_support::runIp({"link", "add", "probe0", "type", "veth", "peer", "name", "probe1"}) ||
      !testing_support::runIp({"addr", "add", "198.51.100.1/24", "dev", "probe0"}) ||
      !testing_support::runIp({"link", "set", "probe0", "up"})) {
    return kCannotIsolate;
  }
  std::printf("no-carrier=%d\n", orvane::platform::hasNetworkAccess() ? 1 : 0);

  if (!testing_support::runIp({"link", "set", "probe1", "up"})) return kCannotIsolate;
  // The carrier comes up asynchronously; wait for it (bounded) before asking.
  if (!testing_support::waitUntilRunning("probe0")) return kCannotIsolate;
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
