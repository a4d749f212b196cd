#include "platform/process.h"

#import <Foundation/Foundation.h>
#include <mach-o/dyld.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "platform/process_options.h"

namespace orvane::platform {
namespace {

using orvane::filesystem::path;

constexpr std::uint32_t kExecutablePathBuffer = 4096;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

path getApplicationExecutableName(std::vector<std::string> const& args) {
  @autoreleasepool {
    if (auto const given = detail::optionValue(args, "--nativeExecutable")) {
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

int getPID() { return static_cast<int>(getpid()); }

}  // namespace orvane::platform
