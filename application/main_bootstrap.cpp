// The bootstrap: brings the process up in a fixed order, decides whether an update is due, and
// then either runs the updater and starts a fresh instance of itself, or hands the process to
// the launcher core. Exit status: 0 when the core ran or the update succeeded, 1 when the
// updater failed or the core could not be started, 255 when the executable is not writable or
// the network library cannot be initialised.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/build_config.h"
#include "application/child_process.h"
#include "application/common.h"
#include "application/credits/credits.h"
#include "application/main_bundle.h"
#include "application/new_instance.h"
#include "application/tasks/inspection_cache.h"
#include "application/tasks/start_library.h"
#include "application/tasks/update_folders.h"
#include "application/utils/failure_cause.h"
#include "application/utils/launcher_configuration.h"
#include "application/utils/settings.h"
#include "filesystem/file_lock.h"
#include "filesystem/posix_filesystem.h"
#include "logging/log.h"
#include "net/net_queue.h"
#include "platform/message_box.h"
#include "platform/user_agent.h"
#include "report_client/sentry_client.h"
#include "sentry/sentry_log.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"
#include "utils/string_utils.h"

namespace {

constexpr std::string_view kLogSource = "application/main_bootstrap";

using orvane::filesystem::path;

constexpr std::string_view kUpdaterProgram = "Contents/Stonewick Updater.app/Contents/MacOS/nativeUpdater";

// Passed by relaunch to the new instance with the fingerprint of the updates just done: an
// instance that finds exactly those due again would only repeat them, without end.
constexpr std::string_view kAfterUpdateOption = "--afterUpdate=";

// The arguments without kAfterUpdateOption, which only this program reads (the core and the
// updater never see it), with a null pointer after the last; the fingerprint it carried goes to
// `afterUpdate`.
std::vector<char*> withoutAfterUpdate(int argc, char** argv, std::optional<std::string>& afterUpdate) {
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    std::string_view const argument = argv[i];
    if (i > 0 && argument.starts_with(kAfterUpdateOption)) {
      afterUpdate = std::string(argument.substr(kAfterUpdateOption.size()));
    } else {
      kept.push_back(argv[i]);
    }
  }
  kept.push_back(nullptr);
  return kept;
}

// The SHA-1 of the name, version and release manifest of every update `configuration` finds due.
std::string dueUpdates(LauncherConfiguration const& configuration) {
  std::string text;
  auto add = [&text](bool due, char const* name, std::optional<UpdateEntry> const& entry) {
    if (!due) return;
    text += name;
    if (entry) text += '\n' + entry->version + '\n' + entry->manifestUrl + '\n' + entry->manifestSha1;
    text += '\n';
  };
  add(configuration.shouldUpdateBootstrap(), "launcher-bootstrap", configuration.bootstrapEntry);
  add(configuration.updateLauncherCore, "launcher-core", configuration.launcherCoreEntry);
  add(configuration.updateJavaLauncher, "launcher-java", configuration.javaLauncherEntry);
  add(configuration.shouldUpdateJavaRuntime(), "runtime", configuration.runtimeEntry);
  return trovel::SHA1::from_string(text);
}

std::vector<std::string> ownArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

// Keeps the folders holding the run's directories out of error reports, in both written forms.
// A directory of one component has an empty parent, registered as an empty text.
void blacklistUserFolders(Settings const& settings) {
  for (path const* directory : {&settings.applicationDir, &settings.workDir, &settings.launcherComponentDir,
                                &settings.runtimeDir, &settings.tmpDir}) {
    path const parent = directory->parent_path();
    sentry::safeBlacklist(parent.empty() ? std::string() : parent.toUnixyPath());
    sentry::safeBlacklist(parent.toAbstractPath());
  }
}

// Runs the updater of the bundle on the bootstrap's behalf and waits for it. True when it
// exited with status 0.
bool runUpdater(Settings const& settings, int argc, char** argv) {
  CRUMB(Info, Update) << "We need to update - starting the updater.";
  path const& bundle = startupBundlePath();
  std::string const bundleText = bundle.toUnixyPath();
  std::vector<std::string> arguments{"--nativePath",        bundleText,
                                     "--nativeStartupPath", bundleText + "/Contents",
                                     "--nativeExecutable",  settings.executablePath.toUnixyPath()};
  std::vector<std::string> const own = ownArguments(argc, argv);
  arguments.insert(arguments.end(), own.begin(), own.end());

  std::error_code ec;
  std::optional<int> const status = waitForProgram(bundle / kUpdaterProgram, arguments, bundle, ec);
  if (ec) LOG_ERROR << "The updater could not be started: " << ec.message();
  if (!status || *status != 0) {
    REPORT(Error) << "Updater failed for some reason... exiting with error.";
    return false;
  }
  CRUMB(Info, Update) << "Updater succeeded and exited.";
  return true;
}

// The arguments of the new instance after an update: the bootstrap's own, without what the
// settings take as "--repair". The repair has just been done; passed on, it would force the
// same update again in the new instance, and so on without end.
std::vector<std::string> relaunchArguments(int argc, char** argv) {
  std::vector<std::string> arguments = ownArguments(argc, argv);
  std::erase_if(arguments,
                [](std::string const& argument) { return util::toLower(argument).rfind("--repair", 0) == 0; });
  return arguments;
}

// A repair forces every component, but one updater run updates either the bootstrap or the
// others. The new instance runs without "--repair" (see relaunchArguments), so when this run
// could only repair the bootstrap, the other due components lose their version files and their
// hash caches: the new instance reads every file of them and installs what differs.
void leaveRepairToTheNewInstance(orvane::filesystem::base_filesystem const& fs,
                                 LauncherConfiguration const& configuration, Settings const& settings) {
  if (settings.updateBehaviour != UpdateBehaviour::Force || !configuration.shouldUpdateBootstrap()) return;
  if (configuration.shouldUpdateLauncher()) {
    invalidateVersionFile(fs, settings.launcherComponentDir, "launcher");
    forgetInspectionCache(fs, Settings::getAppDataFolder(), settings.launcherComponentDir);
  }
  if (configuration.shouldUpdateJavaRuntime()) {
    invalidateVersionFile(fs, settings.runtimeDir, "jre");
    forgetInspectionCache(fs, Settings::getAppDataFolder(), settings.runtimeDir);
  }
}

// The first download failed when the product manifest could not be had and no launcher core is
// installed: the player is told why, rather than that the core does not load.
bool firstDownloadFailed(orvane::filesystem::base_filesystem const& fs, LauncherConfiguration const& configuration,
                         Settings const& settings) {
  if (!configuration.manifestFailure) return false;
  std::error_code ec;
  if (fs.exists(settings.launcherComponentDir / launcherLibraryName(), ec)) return false;
  CRUMB(Error, Update) << "The launcher could not be downloaded: " << describe(*configuration.manifestFailure);
  std::optional<path> log = Settings::getLogFolder(fs, settings.arguments);
  if (!logging::isOpen()) log.reset();
  if (log) log = *log / "launcher_log.txt";
  orvane::platform::showMessageBox(failureMessage(settings.messageDownload, configuration.manifestFailure, log),
                                   settings.messageWindowTitle);
  return true;
}

// Deals with what a killed update left beside the installed folders before they are read,
// unless an updater is at work on them right now (it holds the update lock, and cleans up itself).
void recoverUnlessUpdating(orvane::filesystem::base_filesystem const& fs, Settings const& settings) {
  orvane::filesystem::file_lock lock;
  std::error_code ec;
  // Without a data folder no update has run yet.
  if (!fs.exists(updateLockFile().parent_path(), ec) || !lock.open(updateLockFile(), ec)) return;
  if (lock.try_lock(ec)) recoverUpdateFolders(fs, settings);
}

}  // namespace

// Starts a new instance of the bundle's bootstrap with the same arguments (but a repair
// request), in a session of its own, and returns 0 without waiting for it.
int relaunch(int argc, char** argv, Settings&) {
  CRUMB(Info, Update) << "Bootstrap is relaunching because of an update.";
  std::error_code ec;
  if (!startNewInstance(startupBundlePath(), relaunchArguments(argc, argv), ec)) {
    LOG_ERROR << "The new instance could not be started: " << ec.message();
  }
  return 0;
}

int main(int argc, char** argv) {
  // Before anything can replace the running executable.
  (void)startupBundlePath();
  std::optional<std::string> afterUpdate;
  std::vector<char*> arguments = withoutAfterUpdate(argc, argv, afterUpdate);
  argc = static_cast<int>(arguments.size()) - 1;
  argv = arguments.data();

  BootstrapConfig const& config = BootstrapBuildConfig;
  sentry::SentryClient::initialize("launcher-bootstrap@" + config.version, config.reportHost, config.reportProjectId,
                                   config.reportPublicKey);
  CRUMB(Info, Startup) << "Running launcher bootstrap (version " << config.version << ")";
  registerLicenseTypes();

  orvane::filesystem::posix_filesystem fs;
  std::vector<std::string> args(argv, argv + argc);
  std::optional<path> const logFolder = Settings::getLogFolder(fs, args);
  if (logFolder && std::find(args.begin(), args.end(), "--launcherui") == args.end()) {
    logging::open(fs, *logFolder / "launcher_log.txt", /*append=*/false);
  }

  Settings settings = commonSetup(fs, args);
  // Before anything is written: such folders would be lost with the next update of the bundle.
  if (!settings.checkSafeDirectories()) {
    REPORT(Error) << "Refusing the data, work or temporary folder.";
    orvane::platform::showMessageBox(settings.unsafeDirectoryError, settings.messageWindowTitle);
    return 1;
  }
  blacklistUserFolders(settings);

  std::error_code ec;
  if (!fs.is_writable(settings.executablePath, ec)) {
    LOG_ERROR << "main executable is not writable: " << settings.executablePath;
    orvane::platform::showMessageBox(settings.messageStartFromDmg, settings.messageWindowTitle);
    return -1;
  }
  if (!orvane::net::initialize()) {
    orvane::platform::showMessageBox(settings.messageNetworkLibrary, settings.messageWindowTitle);
    return -1;
  }
  trovel::init();
  recoverUnlessUpdating(fs, settings);
  orvane::net::NetQueue queue(utils::getUserAgent());
  LauncherConfiguration configuration(fs, queue, settings);

  if (configuration.needsUpdate()) {
    std::string const due = dueUpdates(configuration);
    if (afterUpdate != due) {
      if (!runUpdater(settings, argc, argv)) return 1;
      leaveRepairToTheNewInstance(fs, configuration, settings);
      std::string done = std::string(kAfterUpdateOption) + due;
      std::vector<char*> next(arguments.begin(), arguments.end() - 1);
      next.push_back(done.data());
      next.push_back(nullptr);
      return relaunch(static_cast<int>(next.size()) - 1, next.data(), settings);
    }
    REPORT(Error) << "The update that just succeeded is due again; starting the installed launcher core instead of "
                     "updating again.";
  }
  if (!firstDownloadFailed(fs, configuration, settings) && StartLibrary(fs, settings, argc, argv)) return 0;
  configuration.invalidateVersions();
  return 1;
}
