#include "platform/process.h"

#import <Foundation/Foundation.h>
#include <mach-o/dyld.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvane::platform {
namespace {

using orvane::filesystem::path;

constexpr std::uint32_t kExecutablePathBuffer = 4096;

// The entry that follows `option` (exact match), when there is one.
std::optional<std::string> optionValue(std::vector<std::string> const& args, std::string_view option) {
  auto const found = std::find(args.begin(), args.end(), option);
  if (found == args.end() || std::next(found) == args.end()) return std::nullopt;
  return *std::next(found);
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

path getApplicationExecutableName(std::vector<std::string> const& args) {
  @autoreleasepool {
    if (auto const given = optionValue(args, "--nativeExecutable")) {
      NSLog(@"Found executable path: %s", given->c_str());
      return path::fromUnixyPath(*given);
    }
    char raw[kExecutablePathBuffer];
    std::uint32_t size = sizeof raw;
    if (_NSGetExecutablePath(raw, &size) != 0) return path();
    std::unique_ptr<char, FreeDeleter> const resolved(realpath(raw, nullptr));
    // Unresolvable (the file was replaced while running): the loader's path as it is.
    std::string const result = resolved ? std::string(resolved.get()) : std::string(raw);
    NSLog(@"Claimed it found a path: %s (%s) %u", raw, result.c_str(), static_cast<unsigned>(kExecutablePathBuffer));
    return path::fromUnixyPath(result);
  }
}

path getMainBundlePath() {
  @autoreleasepool {
    NSString* const bundle = [[NSBundle mainBundle] bundlePath];
    if (bundle == nil) return path();
    return path::fromUnixyPath([bundle UTF8String]);
  }
}

path getApplicationDir(std::vector<std::string> const& args) {
  if (auto const given = optionValue(args, "--nativeStartupPath")) return path::fromUnixyPath(*given);
  path dir = getMainBundlePath();
  dir.components.emplace_back("Contents");
  return dir;
}

int getPID() { return static_cast<int>(getpid()); }

}  // namespace orvane::platform
