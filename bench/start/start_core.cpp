// A launcher core for timing the start: its entry point writes "entry " and the wall-clock time
// in microseconds to standard output and ends the process at once, so the process's wall time
// is the time from exec to the launcher core's entry.
#include <time.h>
#include <unistd.h>

#include <cstdio>

#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

CORE_EXPORT int GetABIVersion(void) { return 1; }
CORE_EXPORT void SetBootstrapVersionInfo(char const*, char const*, char const*) {}
CORE_EXPORT void SetBootstrapLicenseInfo(char const*) {}
CORE_EXPORT void SetUpdateManifestURL(char const*) {}
CORE_EXPORT int SetLauncherType(char const*) { return 0; }
CORE_EXPORT void SetLogger(void*) {}
CORE_EXPORT int RunLauncher(char const*, char const*, char const*, int, char**) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char line[64];
  int const length = std::snprintf(line, sizeof line, "entry %lld\n",
                                   static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  if (length > 0) (void)!::write(STDOUT_FILENO, line, static_cast<std::size_t>(length));
  ::_exit(0);
}
