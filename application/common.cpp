#include "application/common.h"

#include <clocale>

#include "application/build_config.h"
#include "application/proxy_information.h"
#include "platform/os_info.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "application/common";
}

Settings commonSetup(orvane::filesystem::base_filesystem const& fs, std::vector<std::string>& args) {
  std::setlocale(LC_ALL, "");
  Settings settings(fs, args);
  printRuntimeInfo(settings);
  return settings;
}

void printRuntimeInfo(Settings const& settings) {
  CRUMB(Info, Config) << "Native Launcher Version: " << BootstrapBuildConfig.version;
  CRUMB(Info, Config) << "Operating System: " << orvane::platform::getOSFriendlyName();
  CRUMB(Info, Config) << "Application Data directory: " << Settings::getAppDataFolder();
  CRUMB(Info, Config) << "Executable Path: " << settings.executablePath;
  CRUMB(Info, Config) << "App Directory dir: " << settings.applicationDir;
  CRUMB(Info, Config) << "Game data directory: " << settings.workDir;
  CRUMB(Info, Config) << "Launcher dir: " << settings.launcherComponentDir;
  CRUMB(Info, Config) << "Java dir: " << settings.runtimeDir;
  CRUMB(Info, Config) << "TmpDir dir: " << settings.tmpDir;
  CRUMB(Info, Config) << "x64: " << (settings.is64Bit ? "true" : "false");
  printProxyInformation();
}

void printProxyInformation() {
  // Logs only that a kind is present, not the addresses. The checks are independent: a manual
  // proxy with a bypass list gives two lines.
  ProxyInformation const& proxy = ProxyInformation::instance;
  if (!proxy.autoConfigUrl.empty()) CRUMB(Info, Config) << "Auto configured proxy is used";
  if (!proxy.manualProxy.empty()) CRUMB(Info, Config) << "Specified proxy is used";
  if (!proxy.bypassList.empty()) CRUMB(Info, Config) << "A Proxy bypass list is used ";
}
