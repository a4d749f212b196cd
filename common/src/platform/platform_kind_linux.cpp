#include "platform/platform_kind.h"

namespace orvane::platform {

bool isWindows() { return false; }
bool isOSX() { return false; }
bool isLinux() { return true; }

bool shouldUseJar() { return false; }

// The old launcher core exists for macOS releases before 10.10; no Linux system needs it.
bool shouldUseOriginalCEF() { return false; }

orvane::filesystem::path getJavaExecutablePath() {
  return orvane::filesystem::path::fromAbstractPath("jre.bundle/Contents/Home/bin/java");
}

}  // namespace orvane::platform
