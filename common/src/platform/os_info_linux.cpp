#include "platform/os_info.h"

#include <sys/utsname.h>

namespace orvane::platform {
namespace {

std::string kernelRelease() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.release;
}

}  // namespace

std::string getOSFriendlyName() { return "Linux " + kernelRelease(); }

std::string getOSVersion() { return versionFromRelease(kernelRelease()); }

std::string getOSArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#else
  utsname names{};
  return uname(&names) == 0 ? std::string(names.machine) : std::string();
#endif
}

bool is64Compatible() { return sizeof(void*) == 8; }

}  // namespace orvane::platform
