#include "platform/process.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/process_options.h"

namespace orvane::platform {
namespace {

using orvane::filesystem::path;

constexpr std::size_t kExecutablePathBuffer = 4096;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The running executable, symbolic links resolved; empty when /proc/self/exe is unreadable.
std::string runningExecutable(bool report) {
  char raw[kExecutablePathBuffer];
  ssize_t const length = readlink("/proc/self/exe", raw, sizeof raw);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof raw) return {};
  raw[length] = '\0';
  std::unique_ptr<char, FreeDeleter> const resolved(realpath(raw, nullptr));
  // The kernel's link is absolute already; keep it when it cannot be resolved further (for
  // example when the file was replaced while running).
  std::string result = resolved ? std::string(resolved.get()) : std::string(raw);
  if (report) {
    std::fprintf(stderr, "Claimed it found a path: %s (%s) %u\n", raw, result.c_str(),
                 static_cast<unsigned>(kExecutablePathBuffer));
  }
  return result;
}

}  // namespace

path getApplicationExecutableName(std::vector<std::string> const& args) {
  if (auto const given = detail::optionValue(args, "--nativeExecutable")) {
    std::fprintf(stderr, "Found executable path: %s\n", given->c_str());
    return path::fromUnixyPath(*given);
  }
  std::string const executable = runningExecutable(/*report=*/true);
  if (executable.empty()) return path();
  return path::fromUnixyPath(executable);
}

path getMainBundlePath() {
  std::string const executable = runningExecutable(/*report=*/false);
  if (executable.empty()) return path();
  path folder = path::fromUnixyPath(executable).parent_path();
  auto const& c = folder.components;
  if (c.size() >= 2 && c[c.size() - 2] == "Contents" && c.back() == "MacOS") {
    return folder.parent_path().parent_path();
  }
  return folder;
}

int getPID() { return static_cast<int>(getpid()); }

}  // namespace orvane::platform
