// Constant answers of this build that other code branches on at run time (which operating
// system, which launcher flavour), and fixed platform-specific relative paths.
#pragma once

#include "filesystem/path.h"

namespace orvane::platform {

bool isWindows();
bool isOSX();
bool isLinux();

// Whether the launcher component is the Java launcher (true) or the launcher core library.
bool shouldUseJar();

// Whether the launcher core for old system web views is to be used instead of the current one.
bool shouldUseOriginalCEF();

// The Java executable relative to a runtime folder: "jre.bundle/Contents/Home/bin/java".
orvane::filesystem::path getJavaExecutablePath();

}  // namespace orvane::platform
