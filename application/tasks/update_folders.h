// The check of the folders of one update, made before the update touches anything. Stateless;
// safe from any thread.
#pragma once

#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

class Settings;

// True when an update of `target` staged in `staging` can leave both the staged files and the
// player's data alone: `staging` must not lie inside `target` (applying the update would delete
// what it staged), and `target` must not hold any of `dataFolders` (applying the update would
// delete the data, which no release lists). False, with the reason logged at Error, otherwise.
// Relative paths are taken from the working directory, links resolved (through `fs`) as far as
// they exist.
[[nodiscard]] bool checkUpdateFolders(orvane::filesystem::base_filesystem const& fs,
                                      orvane::filesystem::path const& target, orvane::filesystem::path const& staging,
                                      std::vector<orvane::filesystem::path> const& dataFolders);

// The file whose lock makes updaters run one at a time: "launcher_updater.lock" in the data folder.
[[nodiscard]] orvane::filesystem::path updateLockFile();

// Brings every folder an update replaces (the launcher component, the Java runtime where it is
// used, the bundle) to one complete folder after a killed update (see recoverBesideFolder).
// Must run while this process holds the update lock, before anything reads those folders. A
// failure is logged; the update of that folder then fails in its turn.
void recoverUpdateFolders(orvane::filesystem::base_filesystem const& fs, Settings const& settings);
