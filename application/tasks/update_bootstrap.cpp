/*
 * Replaces the whole bundle with the release of a single entry. It resets the window, checks the
 * folders and then hands a one-element list to trovelUpdate, whose callbacks drive that same
 * window. A failing step returns false at once, so the version file is written only after the
 * engine has succeeded.
 */
#include "application/tasks/update_bootstrap.h"

#include "application/tasks/inspection_cache.h"
#include "application/tasks/trovel_update.h"
#include "application/tasks/update_folders.h"
#include "application/tasks/update_trovel_component.h"

bool UpdateBootstrap(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                     UpdateEntry const& entry, Window& window, Settings& settings,
                     orvane::filesystem::path const& cacheDataFolder) {
  window.beginUpdate();
  window.setProgress(0.0);
  window.setStatusText("Updating launcher bootstrap...");
  window.setDetailText("");

  // The application directory is the bundle's "Contents" folder, so its parent is the bundle.
  orvane::filesystem::path const target = settings.applicationDir.parent_path();
  orvane::filesystem::path const staging = settings.tmpDir / "TrovelStaging";
  // Must come before the engine call, which replaces the target: with the application directory
  // /Apps/L.app/Contents the target is /Apps/L.app, and a work directory of /Apps/L.app/work ends
  // the update here.
  if (!checkUpdateFolders(fs, target, staging, {settings.workDir, Settings::getAppDataFolder()})) return false;
  InspectionCache const cache =
      inspectionCacheFor(cacheDataFolder, target, settings.updateBehaviour == UpdateBehaviour::Force);
  if (!trovelUpdate(
          fs, queue, {entry}, target, staging, windowProgress(window), windowStatus(window), windowCancelled(window),
          [&window](std::int64_t done, std::int64_t total) { window.setTransfer(done, total); }, cache)) {
    return false;
  }
  // Only where the bootstrap keeps a version file ("bootstrap.version" beside the launcher).
  return !entry.versionFile || writeComponentVersionFile(fs, *entry.versionFile, entry.version);
}
