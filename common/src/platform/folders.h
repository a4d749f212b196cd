// Where the user's data and home folders are. Reads the environment on every call; safe to
// call from any thread as long as no thread changes the environment meanwhile.
#pragma once

#include <string>

#include "filesystem/path.h"

namespace orvane::platform {

// The per-user application data root: $XDG_DATA_HOME when it is an absolute path, else
// getUserProfilePath() / ".local/share"; the empty path when neither gives an absolute folder
// (the data never goes to a folder relative to the working directory). On macOS: the user's
// Application Support folder (NSSearchPathForDirectoriesInDomains); empty when there is none.
orvane::filesystem::path getAppDataRootPath();

// getAppDataRootPath() with `name` appended as one component; the empty path when there is no
// data root.
orvane::filesystem::path getAppDataFolder(std::string const& name);

// The name under which the home folder is shown to the user: "$HOME".
std::string getUserProfileEnvName();

// $HOME when it is an absolute path, else the home folder of the user's password database
// entry when that is one; the empty path when neither. On macOS: NSHomeDirectory(); empty when
// it gives nothing.
orvane::filesystem::path getUserProfilePath();

}  // namespace orvane::platform
