#include "platform/os_info.h"

#import <Foundation/Foundation.h>

namespace orvane::platform {

std::string getOSFriendlyName() {
  @autoreleasepool {
    return std::string("OSX ") + [[[NSProcessInfo processInfo] operatingSystemVersionString] UTF8String];
  }
}

std::string getOSVersion() {
  @autoreleasepool {
    NSProcessInfo* const process = [NSProcessInfo processInfo];
    if (![process respondsToSelector:@selector(operatingSystemVersion)]) return "10.9.0";
    NSOperatingSystemVersion const version = [process operatingSystemVersion];
    return [[NSString stringWithFormat:@"%ld.%ld.%ld", static_cast<long>(version.majorVersion),
                                       static_cast<long>(version.minorVersion), static_cast<long>(version.patchVersion)]
        UTF8String];
  }
}

std::string getOSArchitecture() {
#if defined(__arm64__) || defined(__aarch64__)
  return "arm64";
#else
  return "x86_64";
#endif
}

bool is64Compatible() { return true; }

}  // namespace orvane::platform
