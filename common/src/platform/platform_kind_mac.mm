#include "platform/platform_kind.h"

#import <Foundation/Foundation.h>

namespace orvane::platform {

bool isWindows() { return false; }
bool isOSX() { return true; }
bool isLinux() { return false; }

bool shouldUseJar() { return false; }

// The old launcher core is for macOS 10.0 to 10.9, which cannot even be asked for its version.
bool shouldUseOriginalCEF() {
  @autoreleasepool {
    NSProcessInfo* const process = [NSProcessInfo processInfo];
    if (![process respondsToSelector:@selector(operatingSystemVersion)]) return true;
    NSOperatingSystemVersion const version = [process operatingSystemVersion];
    return version.majorVersion < 11 && version.minorVersion < 10;
  }
}

orvane::filesystem::path getJavaExecutablePath() {
  return orvane::filesystem::path::fromAbstractPath("jre.bundle/Contents/Home/bin/java");
}

}  // namespace orvane::platform
