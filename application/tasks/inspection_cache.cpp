#include "application/tasks/inspection_cache.h"

#include "logging/log.h"
#include "trovel/sha1.h"

namespace {
constexpr std::string_view kLogSource = "application/tasks/inspection_cache";
}  // namespace

using orvane::filesystem::path;

InspectionCache inspectionCacheFor(path const& dataFolder, path const& target, bool repair) {
  if (dataFolder.empty()) return {};
  return {dataFolder / "launcher_hash_cache" / trovel::SHA1::from_string(target.toAbstractPath()), repair};
}

void forgetInspectionCache(orvane::filesystem::base_filesystem const& fs, path const& dataFolder, path const& target) {
  InspectionCache const cache = inspectionCacheFor(dataFolder, target, true);
  if (cache.file.empty()) return;
  std::error_code ec;
  if (!fs.remove(cache.file, ec))
    LOG_WARNING << "The hash cache " << cache.file << " could not be removed: " << ec.message();
}

trovel::release inspectInstalledFolder(orvane::filesystem::base_filesystem const& fs, path const& target,
                                       InspectionCache const& cache, std::error_code& ec) {
  if (cache.file.empty()) return trovel::release::fromInspectedFolder(fs, target, ec);
  if (!fs.recursive_mkdir(cache.file.parent_path(), ec)) {
    LOG_WARNING << "The hash cache folder " << cache.file.parent_path() << " could not be created (" << ec.message()
                << "); every file is read.";
    return trovel::release::fromInspectedFolder(fs, target, ec);
  }
  if (cache.renew) {
    LOG_INFO << "Reading every file of " << target << ", renewing the hash cache " << cache.file;
    return trovel::release::fromInspectedFolderRenewingCache(fs, target, cache.file, ec);
  }
  LOG_INFO << "Reading the files of " << target << " whose size or time differ from the hash cache " << cache.file;
  return trovel::release::fromInspectedFolderWithPersistentCache(fs, target, cache.file, ec);
}
