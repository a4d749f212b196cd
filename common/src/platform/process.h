// The running process: its executable, the application bundle it sits in, the application
// directory and its id. Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "filesystem/path.h"

namespace orvane::platform {

// The bootstrap executable: the entry after "--nativeExecutable" when `args` has one (the
// updater is told the bootstrap's path this way), else the running executable with every
// symbolic link resolved. Writes what it found to standard error (on macOS to the system log
// through NSLog). Empty when the running executable's path cannot be read.
orvane::filesystem::path getApplicationExecutableName(std::vector<std::string> const& args);

// The folder holding the running executable's bundle: two levels above the executable's folder
// when that folder is <bundle>/Contents/MacOS, else the executable's folder itself. Empty when
// the running executable's path cannot be read. On macOS: [[NSBundle mainBundle] bundlePath].
orvane::filesystem::path getMainBundlePath();

// The application directory: the entry after "--nativeStartupPath" when `args` has one, else
// getMainBundlePath() / "Contents".
orvane::filesystem::path getApplicationDir(std::vector<std::string> const& args);

// The process id.
int getPID();

}  // namespace orvane::platform
