// Runs StartLibrary as a program's own start would: with this process's argc and argv, and
// with the log file opened only when $STONEWICK_PROBE_LOG names one. Exits 0 when the launcher
// core ran, 1 when it could not be started.
#include <cstdlib>
#include <string>
#include <vector>

#include "application/credits/credits.h"
#include "application/tasks/start_library.h"
#include "application/utils/settings.h"
#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "logging/log.h"

int main(int argc, char** argv) {
  registerLicenseTypes();
  orvane::filesystem::posix_filesystem fs;
  if (char const* log = std::getenv("STONEWICK_PROBE_LOG"); log != nullptr && *log != '\0')
    logging::open(fs, orvane::filesystem::path::fromUnixyPath(log), false);
  std::vector<std::string> args(argv, argv + argc);
  Settings settings(fs, args);
  return StartLibrary(fs, settings, argc, argv) ? 0 : 1;
}
