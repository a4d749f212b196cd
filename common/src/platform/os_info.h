// What the operating system is called, its version and the architecture of this build; carried
// by the user agent and the error reports. Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// A short system name, a blank and the system's own version text: "Linux " + the kernel release,
// on macOS "OSX " + NSProcessInfo's operatingSystemVersionString.
std::string getOSFriendlyName();

// "major.minor.patch" from the first three numbers of the kernel release; "10.9.0" when the
// release cannot be read or starts with no number. On macOS from NSProcessInfo's
// operatingSystemVersion, "10.9.0" when the system cannot be asked for it.
std::string getOSVersion();

// versionFromRelease("6.1.0-18-amd64") == "6.1.0"; missing numbers count as 0 ("6.5-rc1" gives
// "6.5.0"); text that starts with no number gives "10.9.0".
std::string versionFromRelease(std::string_view release);

// The processor architecture the program was built for ("x86_64").
std::string getOSArchitecture();

// True: the program runs as a 64-bit process.
bool is64Compatible();

}  // namespace orvane::platform
