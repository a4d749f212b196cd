#include "application/common_main.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "application/common.h"
#include "application/tasks/inspection_cache.h"
#include "application/tasks/start_jar.h"
#include "application/tasks/start_library.h"
#include "application/tasks/update_bootstrap.h"
#include "application/tasks/update_folders.h"
#include "application/tasks/update_trovel_component.h"
#include "application/utils/failure_cause.h"
#include "application/utils/launcher_configuration.h"
#include "application/utils/settings.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/file_lock.h"
#include "logging/log.h"
#include "net/net_queue.h"
#include "platform/message_box.h"
#include "platform/platform_kind.h"
#include "sentry/sentry_log.h"

namespace {

constexpr std::string_view kLogSource = "application/common_main";

using orvane::filesystem::path;

// How long an updater waits for another one to finish before it gives up.
constexpr std::chrono::minutes kLockWait{10};
constexpr std::chrono::milliseconds kLockPoll{200};

// Takes the lock that makes updaters run one at a time, so that two starts at once never share
// the staging folder or the installed one. While another updater holds it, the window says so
// and this one waits, at most kLockWait. False, after a log line, when the lock cannot be had
// or the user cancelled the wait.
bool takeUpdateLock(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::file_lock& lock,
                    Window& window) {
  path const folder = Settings::getAppDataFolder();
  std::error_code ec;
  if (!fs.recursive_mkdir(folder, ec) || !lock.open(updateLockFile(), ec)) {
    REPORT(Error) << "The update lock in " << folder << " cannot be opened. Error: " << ec.message();
    return false;
  }
  auto const giveUp = std::chrono::steady_clock::now() + kLockWait;
  bool waiting = false;
  while (!lock.try_lock(ec)) {
    if (ec) {
      REPORT(Error) << "The update lock cannot be taken. Error: " << ec.message();
      return false;
    }
    if (!waiting) {
      CRUMB(Info, Update) << "Another update is running; waiting for it to finish.";
      window.setStatusText("Waiting for another update to finish...");
      waiting = true;
    }
    if (window.isCancelled()) {
      LOG_WARNING << "User requested to abort while waiting for another update";
      return false;
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
      REPORT(Error) << "Another update did not finish within " << kLockWait.count() << " minutes.";
      return false;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  if (waiting) CRUMB(Info, Update) << "The other update finished; deciding again.";
  return true;
}

// Compares whole arguments, case included: "--clean" matches, "--Clean" and "--clean=1" do not.
bool hasArgument(std::vector<std::string> const& args, std::string_view argument) {
  return std::find(args.begin(), args.end(), argument) != args.end();
}

// A cancelled update keeps nothing staged: nothing staged by an earlier run is used again. The
// queue is stopped first, so that no aborted transfer still writes there.
void discardCancelledUpdate(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                            path const& staging) {
  queue.shutdown();
  std::error_code ignored;
  fs.recursive_remove(staging, ignored);
}

// Tells the player that an update failed: `base` first, then the cause the update noted and
// where the log is, in the window's detail line and in a message box. A cancelled update needs
// no message; the player asked for it.
void showUpdateFailure(orvane::filesystem::base_filesystem const& fs, Window& window, Settings const& settings,
                       std::string const& base, std::optional<FailureCause> const& cause) {
  if (window.isCancelled()) {
    CRUMB(Info, Update) << "The update was cancelled.";
    return;
  }
  if (cause) {
    CRUMB(Error, Update) << "Cause of the failed update: " << describe(*cause);
    window.setDetailText(describe(*cause));
  }
  std::optional<path> const log = logging::isOpen() ? updaterLogFile(fs, settings.arguments) : std::nullopt;
  orvane::platform::showMessageBox(failureMessage(base, cause, log), settings.messageWindowTitle);
}

// The Windows flow: uninstall cleanup, repair, updates, then the launcher is started from here.
int windowsFlow(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue, Window& window,
                Settings& settings, std::vector<std::string> const& args) {
  if (hasArgument(args, "--clean")) {
    LOG_INFO << "Uninstalling Stonewick Launcher";
    for (char const* entry : {"tmp", "game", "runtime", "tools", "nativelog.txt", "launcherLog.txt", "launcher.dll"}) {
      std::error_code ignored;
      fs.recursive_remove(path::fromAbstractPath(entry), ignored);
    }
    return 0;
  }
  if (hasArgument(args, "--repair")) {
    LOG_INFO << "Triggering Windows repair flow";
    return 0;
  }
  LauncherConfiguration configuration(fs, queue, settings);
  if (configuration.shouldUpdateBootstrap()) {
    CRUMB(Info, Update) << "Updating bootstrap...";
    if (configuration.bootstrapEntry && UpdateBootstrap(fs, queue, *configuration.bootstrapEntry, window, settings)) {
      return 0;
    }
    orvane::platform::showMessageBox(settings.messageUpdateNativeLauncher, settings.messageWindowTitle);
    return 1;
  }
  if (!updateCommonComponents(fs, queue, settings, window, configuration)) {
    REPORT(Error) << "Updating common component failed!";
    return 1;
  }
  bool started = false;
  if (orvane::platform::shouldUseJar()) {
    started = StartJar(settings);
    if (!started) REPORT(Error) << "Start jar failed!";
  } else {
    window.hide();
    started = StartLibrary(fs, settings, 0, nullptr);
    if (!started) REPORT(Error) << "Start library failed!";
  }
  if (!started) orvane::platform::showMessageBox(settings.messageStartRuntime, settings.messageWindowTitle);
  return started ? 0 : 1;
}

}  // namespace

std::optional<path> updaterLogFile(orvane::filesystem::base_filesystem const& fs,
                                   std::vector<std::string> const& args) {
  std::optional<path> const folder = Settings::getLogFolder(fs, args);
  if (!folder) return std::nullopt;
  return *folder / "launcher_updater_log.txt";
}

int commonMain(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue, Window* window,
               std::vector<std::string>& args) {
  Settings settings = commonSetup(fs, args);
  window->setTitle(settings.messageWindowTitle);
  if (!settings.checkSafeDirectories()) {
    REPORT(Error) << "Refusing the data, work or temporary folder.";
    orvane::platform::showMessageBox(settings.unsafeDirectoryError, settings.messageWindowTitle);
    return 1;
  }
  if (!settings.checkValidStartDirectory()) {
    REPORT(Error) << "Invalid start directory!";
    orvane::platform::showMessageBox(settings.startDirectoryError, settings.messageWindowTitle);
    return 1;
  }
  if (!settings.checkValidApplicationDirectory()) {
    REPORT(Error) << "Could not access application directory.";
    orvane::platform::showMessageBox(settings.applicationDirectoryError, settings.messageWindowTitle);
    return 1;
  }
  // Held until the flow returns: deciding and updating happen under it.
  orvane::filesystem::file_lock lock;
  if (!takeUpdateLock(fs, lock, *window)) return 1;
  if (orvane::platform::isWindows()) return windowsFlow(fs, queue, *window, settings, args);
  // Linux takes the macOS road: the bootstrap relaunches itself after a successful update.
  if (!orvane::platform::isOSX() && !orvane::platform::isLinux()) {
    REPORT(Error) << "Unrecognized OS!";
    return 1;
  }

  recoverUpdateFolders(fs, settings);
  LauncherConfiguration configuration(fs, queue, settings);
  if (configuration.shouldUpdateBootstrap()) {
    CRUMB(Info, Update) << "Updating bootstrap...";
    FailureRecorder const failure;
    if (configuration.bootstrapEntry &&
        UpdateBootstrap(fs, queue, *configuration.bootstrapEntry, *window, settings, Settings::getAppDataFolder())) {
      return 0;
    }
    REPORT(Error) << "Updating bootstrap failed!";
    if (window->isCancelled()) discardCancelledUpdate(fs, queue, settings.tmpDir / "TrovelStaging");
    showUpdateFailure(fs, *window, settings, settings.messageUpdateNativeLauncher, failure.cause());
    return 1;
  }
  if (!configuration.needsUpdate()) {
    // An update killed after its folder was swapped in, but before it removed its staging
    // folder, is complete: what it staged is of no use to anyone.
    std::error_code ignored;
    fs.recursive_remove(settings.tmpDir / "TrovelStaging", ignored);
  }
  if (updateCommonComponents(fs, queue, settings, *window, configuration)) return 0;
  REPORT(Error) << "Updating common component failed!";
  return 1;
}

bool updateCommonComponents(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                            Settings& settings, Window& window, LauncherConfiguration& configuration) {
  path const staging = settings.tmpDir / "TrovelStaging";
  std::vector<path> const dataFolders{settings.workDir, Settings::getAppDataFolder()};
  bool const repair = settings.updateBehaviour == UpdateBehaviour::Force;
  if (configuration.shouldUpdateLauncher()) {
    CRUMB(Info, Update) << "Game launcher outdated!";
    bool const jar = orvane::platform::shouldUseJar();
    auto const& entry = jar ? configuration.javaLauncherEntry : configuration.launcherCoreEntry;
    FailureRecorder const failure;
    if (!entry || !checkUpdateFolders(fs, settings.launcherComponentDir, staging, dataFolders) ||
        !UpdateTrovelComponent(
            fs, queue, {*entry}, settings.getApplicationName(), settings.launcherComponentDir, staging, window,
            inspectionCacheFor(Settings::getAppDataFolder(), settings.launcherComponentDir, repair))) {
      if (window.isCancelled()) discardCancelledUpdate(fs, queue, staging);
      showUpdateFailure(fs, window, settings,
                        jar ? settings.messageUpdateJavaLauncher : settings.messageUpdateNativeLauncher,
                        failure.cause());
      return false;
    }
  }
  if (configuration.shouldUpdateJavaRuntime()) {
    CRUMB(Info, Update) << "Runtime outdated!";
    auto const& entry = configuration.runtimeEntry;
    FailureRecorder const failure;
    if (!entry || !checkUpdateFolders(fs, settings.runtimeDir, staging, dataFolders) ||
        !UpdateTrovelComponent(fs, queue, {*entry}, "Java runtime", settings.runtimeDir, staging, window,
                               inspectionCacheFor(Settings::getAppDataFolder(), settings.runtimeDir, repair))) {
      if (window.isCancelled()) discardCancelledUpdate(fs, queue, staging);
      showUpdateFailure(fs, window, settings, settings.messageUpdateRuntime, failure.cause());
      return false;
    }
  }
  return true;
}
