// The update of the application bundle itself, run by the updater when the bootstrap is out of
// date. Runs on the calling thread and blocks it while the update engine works.
#pragma once

#include "application/utils/launcher_configuration.h"
#include "application/utils/settings.h"
#include "application/window.h"
#include "filesystem/base_filesystem.h"

namespace orvane::net {
class NetQueue;
}

// Installs the release of `entry` into the bundle (the folder holding the application
// directory) through `fs` (see trovelUpdate), staging downloads in the settings' temporary
// folder / "TrovelStaging". When the
// entry names a version file, it is written after a successful update. False when the update
// or the version file failed, or when the staging folder lies inside the bundle or the bundle
// holds a data folder (checkUpdateFolders; nothing is touched then). The bundle is inspected
// through its hash cache below `cacheDataFolder` (inspectionCacheFor, renewed by a repair), or in
// memory when that is empty.
[[nodiscard]] bool UpdateBootstrap(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                                   UpdateEntry const& entry, Window& window, Settings& settings,
                                   orvane::filesystem::path const& cacheDataFolder = {});
