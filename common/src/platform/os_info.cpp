#include "platform/os_info.h"

#include <cctype>

namespace orvane::platform {
namespace {

constexpr char kUnknownVersion[] = "10.9.0";

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string versionFromRelease(std::string_view release) {
  if (release.empty() || !isDigit(release.front())) return kUnknownVersion;
  std::string numbers[3] = {"0", "0", "0"};
  std::size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t const start = pos;
    while (pos < release.size() && isDigit(release[pos])) ++pos;
    if (pos == start) break;
    std::string_view digits = release.substr(start, pos - start);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);  // printed as numbers
    numbers[part] = std::string(digits);
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  return numbers[0] + "." + numbers[1] + "." + numbers[2];
}

}  // namespace orvane::platform
