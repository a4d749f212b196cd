// Starting the Java launcher with the installed Java runtime, for builds whose launcher
// component is the Java launcher. Blocks the calling thread until the Java launcher has ended.
#pragma once

#include <string>
#include <vector>

struct ProxyConfig;
class Settings;

// Starts the Java launcher and waits for it; false when it could not be started.
[[nodiscard]] bool StartJar(Settings& settings);

// The Java runtime's arguments: the class path and main class, "--winTen" when `osFriendlyName`
// names Windows 10, the proxy when both its host and port are known, then the command-line
// options meant for the Java launcher.
[[nodiscard]] std::vector<std::string> javaCommandLine(Settings const& settings, std::string const& osFriendlyName,
                                                       ProxyConfig const& proxy);
