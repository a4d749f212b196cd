// The application bundle the running program belongs to, fixed when first asked. The bootstrap
// asks first thing in main, so that a self-update, which replaces the running executable on
// disk, cannot change where the updater and the new instance are looked for. Thread-safe.
#pragma once

#include "filesystem/path.h"

// orvane::platform::getMainBundlePath() as it was on the first call.
orvane::filesystem::path const& startupBundlePath();
