#include "application/tasks/start_jar.h"

#include "application/proxy_information.h"
#include "application/tasks/launch_application.h"
#include "application/utils/settings.h"
#include "platform/os_info.h"
#include "platform/platform_kind.h"

std::vector<std::string> javaCommandLine(Settings const& settings, std::string const& osFriendlyName,
                                         ProxyConfig const& proxy) {
  // The order matters: Java hands whatever follows the main class to the program, so everything
  // added below reaches the Java launcher and not the runtime.
  std::vector<std::string> arguments{"-cp", (settings.launcherComponentDir / settings.launcherJarName).toUnixyPath(),
                                     settings.javaMainClass};
  if (osFriendlyName.find("Windows 10") != std::string::npos) arguments.push_back("--winTen");
  // ProxyInformation::instance has both fields empty in this build, so StartJar passes no proxy
  // options.
  if (!proxy.proxyHost.empty() && !proxy.proxyPort.empty()) {
    arguments.insert(arguments.end(), {"--proxyHost", proxy.proxyHost, "--proxyPort", proxy.proxyPort});
  }
  auto const passedOn = settings.getJavaArguments();
  arguments.insert(arguments.end(), passedOn.begin(), passedOn.end());
  return arguments;
}

bool StartJar(Settings& settings) {
  auto const arguments = javaCommandLine(settings, orvane::platform::getOSFriendlyName(), ProxyInformation::instance);
  auto const program = settings.runtimeDir / orvane::platform::getJavaExecutablePath();
  return launchApplication(program, arguments, settings.workDir.toUnixyPath(), /*wait=*/true);
}
