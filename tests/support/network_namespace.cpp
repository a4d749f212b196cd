/*
 * Runs the ip tool as a child process and polls the system's interface list for a carrier.
 * Failures are reported as false, without failing the test, so the caller decides what they mean.
 */
#include "support/network_namespace.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

extern char** environ;

namespace testing_support {

namespace {

char const* ipTool() {
  // Fixed paths are tried in order instead of searching PATH, so the tool is found even when PATH
  // lacks the sbin folders.
  for (char const* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return nullptr;
}

}  // namespace

bool runIp(std::vector<std::string> const& arguments) {
  char const* program = ipTool();
  if (program == nullptr) return false;
  std::vector<char*> argv{const_cast<char*>("ip")};
  for (std::string const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool interfaceRunning(std::string const& name) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> const owner(list, &freeifaddrs);
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // One name can occur several times in the list, once per address, so the search goes on until
    // an entry has the flag.
    if (name == entry->ifa_name && (entry->ifa_flags & IFF_RUNNING)) return true;
  }
  return false;
}

bool waitUntilRunning(std::string const& name) {
  // 1000 checks with 10 ms of sleep after each make up the ten seconds; a failed query counts as
  // not running and is retried.
  for (int i = 0; i < 1000; ++i) {
    if (interfaceRunning(name)) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace testing_support
