/*
 * Takes the kernel release from uname and cuts the numeric version out of it. When uname fails the
 * release is empty, so the version falls back to kUnknownVersion and the friendly name is "Linux "
 * alone.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <cctype>

namespace orvane::platform {
namespace {

constexpr char kUnknownVersion[] = "10.9.0";

std::string kernelRelease() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.release;
}

// std::isdigit is undefined for negative values, which a plain char may hold.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string getOSFriendlyName() { return "Linux " + kernelRelease(); }

std::string getOSVersion() { return versionFromRelease(kernelRelease()); }

std::string versionFromRelease(std::string_view release) {
  if (release.empty() || !isDigit(release.front())) return kUnknownVersion;
  std::string numbers[3] = {"0", "0", "0"};
  std::size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t const start = pos;
    while (pos < release.size() && isDigit(release[pos])) ++pos;
    // A dot with no digit after it ends the scan, and the remaining parts keep their "0": "6."
    // gives "6.0.0".
    if (pos == start) break;
    // Working on the text avoids overflow on long numbers; "6.01.3" gives "6.1.3", and a lone "0"
    // stays.
    std::string_view digits = release.substr(start, pos - start);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);  // printed as numbers
    numbers[part] = std::string(digits);
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  return numbers[0] + "." + numbers[1] + "." + numbers[2];
}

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
