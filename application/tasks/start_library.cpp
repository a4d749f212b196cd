#include "application/tasks/start_library.h"

#include <sstream>
#include <string_view>
#include <system_error>

#include "application/build_config.h"
#include "application/credits/credits.h"
#include "application/utils/settings.h"
#include "filesystem/base_filesystem.h"
#include "logging/log.h"
#include "platform/message_box.h"
#include "platform/platform_kind.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/start_library";

using orvane::filesystem::path;
using LoadStatus = LauncherPlugin::LoadStatus;

// The views point at string literals, so they stay valid after the call. An ABI mismatch takes the
// default text, as does any status without a case of its own.
std::string_view helpText(LoadStatus status) {
  switch (status) {
    case LoadStatus::NotLoaded:
      return "There's a problem with the Launcher installation. Please ensure you are connected to the internet so we "
             "can download updates. If that doesn't work, please try uninstalling and re-installing the Stonewick "
             "Launcher.";
    case LoadStatus::LoadErrorNotPresent:
      return "If this is your first time running Stonewick, please ensure you are connected to the internet so we can "
             "download updates.";
    default:
      return "There's a problem with the Launcher installation.  Please try uninstalling and re-installing the "
             "Stonewick Launcher.";
  }
}

// Everything after the library path: the status name, a ruler and the help text.
std::string failureDetails(LoadStatus status) {
  // For a library that could not be opened this gives a colon and the status name, two blank
  // lines, a row of 71 dashes and the hint about the first run.
  return ": " + reflection::toString(status) + "\n\n\n" + std::string(71, '-') + "\n" + std::string(helpText(status));
}

}  // namespace

std::string launcherLibraryName() {
  if (orvane::platform::isWindows()) return "launcher.dll";
  if (orvane::platform::isOSX()) return "launcher.bundle";
  if (orvane::platform::isLinux()) return "liblauncher.so";
  return {};
}

std::string loadFailureMessage(path const& library, LoadStatus status) {
  std::ostringstream message;
  message << "Couldn't load launcher core from " << library << failureDetails(status);
  return message.str();
}

bool StartLibrary(orvane::filesystem::base_filesystem const& fs, Settings& settings, int argc, char** argv) {
  std::error_code ec;
  path const workDir = fs.absolute_path(settings.workDir, ec);
  if (ec) {
    REPORT(Error) << "Could not determine absolute path for GameDataDirectory!";
    return false;
  }
  path const launcherDir = fs.absolute_path(settings.launcherComponentDir, ec);
  if (ec) {
    REPORT(Error) << "Could not determine absolute path for the core launcher component!";
    return false;
  }
  std::string const name = launcherLibraryName();
  if (name.empty()) {
    REPORT(Error) << "StartLibrary: No suitable branch for this OS";
    return false;
  }
  path const libraryPath = launcherDir / name;

  CRUMB(Info, Startup) << "Starting " << libraryPath;
  {
    LauncherPlugin const plugin(libraryPath, LauncherPlugin::LauncherType::Stonewick);
    if (plugin.status() == LoadStatus::Loaded) {
      CRUMB(Info, Startup) << "Running launcher!";
      if (logging::isOpen()) {
        LOG_INFO << "Logging is open, passing it to Launcher Core.";
        plugin.SetLogger(logging::share());
      }
      plugin.SetBootstrapVersionInfo(BootstrapBuildConfig.version, BootstrapBuildConfig.commitHash,
                                     BootstrapBuildConfig.buildTime);
      plugin.SetBootstrapLicenseInfo(getSerializedCredits());
      plugin.SetUpdateManifestURL(BootstrapBuildConfig.updateManifestUrl);
      std::string const lockDir = settings.lockDir ? settings.lockDir->toUnixyPath() : std::string();
      int const code = plugin.RunLauncher(workDir.toUnixyPath(), "", lockDir, argc, argv);
      CRUMB(Info, Shutdown) << "Launcher ended with " << code;
      return true;
    }

    // The user sees the plain path; the log line and the breadcrumb carry the sanitized one.
    CRUMB(Error, Startup) << "Couldn't load launcher core from " << libraryPath
                          << logging::OwnText{failureDetails(plugin.status())};
    orvane::platform::showMessageBox(loadFailureMessage(libraryPath, plugin.status()), settings.messageWindowTitle);
  }
  return false;
}
