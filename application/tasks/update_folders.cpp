/*
 * Guards the folders around an update: one function refuses folder layouts in which replacing the
 * target would destroy something, another repairs what a killed update left behind. Both only
 * report trouble in the log, and the repair goes on to the next folder after a failure.
 */
#include "application/tasks/update_folders.h"

#include "application/tasks/beside_folder.h"
#include "application/utils/settings.h"
#include "platform/platform_kind.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/update_folders";
}  // namespace

bool checkUpdateFolders(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& target,
                        orvane::filesystem::path const& staging,
                        std::vector<orvane::filesystem::path> const& dataFolders) {
  // The outer folder is the first argument: for the target /a/app, staging in /a/app/tmp is
  // refused while /a/tmp passes.
  if (settings::liesWithin(fs, target, staging)) {
    CRUMB(Error, Update) << "Refusing to update " << target << ": the staging folder " << staging << " lies inside it.";
    return false;
  }
  for (orvane::filesystem::path const& data : dataFolders) {
    // An empty path stands for a data folder that is not set and is skipped.
    if (!data.empty() && settings::liesWithin(fs, target, data)) {
      CRUMB(Error, Update) << "Refusing to update " << target << ": it holds the data folder " << data << ".";
      return false;
    }
  }
  return true;
}

orvane::filesystem::path updateLockFile() { return Settings::getAppDataFolder() / "launcher_updater.lock"; }

void recoverUpdateFolders(orvane::filesystem::base_filesystem const& fs, Settings const& settings) {
  std::vector<orvane::filesystem::path> folders{settings.launcherComponentDir, settings.applicationDir.parent_path()};
  if (orvane::platform::shouldUseJar()) folders.push_back(settings.runtimeDir);
  for (orvane::filesystem::path const& folder : folders) {
    if (folder.components.empty()) continue;
    // Declared inside the loop so that an error from one folder cannot show up in the message of
    // the next.
    std::error_code ec;
    if (recoverBesideFolder(fs, folder, ec) == BesideRecovery::Failed) {
      CRUMB(Error, Update) << "What an interrupted update left beside " << folder
                           << " cannot be cleaned up. Error: " << ec.message();
    }
  }
}
