#include "application/tasks/update_folders.h"

#include "application/utils/settings.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/update_folders";
}  // namespace

bool checkUpdateFolders(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& target,
                        orvane::filesystem::path const& staging,
                        std::vector<orvane::filesystem::path> const& dataFolders) {
  if (settings::liesWithin(fs, target, staging)) {
    CRUMB(Error, Update) << "Refusing to update " << target << ": the staging folder " << staging << " lies inside it.";
    return false;
  }
  for (orvane::filesystem::path const& data : dataFolders) {
    if (!data.empty() && settings::liesWithin(fs, target, data)) {
      CRUMB(Error, Update) << "Refusing to update " << target << ": it holds the data folder " << data << ".";
      return false;
    }
  }
  return true;
}
