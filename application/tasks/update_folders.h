// The check of the folders of one update, made before the update touches anything. Stateless;
// safe from any thread.
#pragma once

#include <vector>

#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"

// True when an update of `target` staged in `staging` can leave both the staged files and the
// player's data alone: `staging` must not lie inside `target` (applying the update would delete
// what it staged), and `target` must not hold any of `dataFolders` (applying the update would
// delete the data, which no release lists). False, with the reason logged at Error, otherwise.
// Relative paths are taken from the working directory, links resolved (through `fs`) as far as
// they exist.
[[nodiscard]] bool checkUpdateFolders(orvane::filesystem::base_filesystem const& fs,
                                      orvane::filesystem::path const& target, orvane::filesystem::path const& staging,
                                      std::vector<orvane::filesystem::path> const& dataFolders);
