// The launcher core library as the bootstrap sees it: loads it, checks its interface version
// and holds its entry points, each replaced by a harmless default when the library does not
// export an optional one. Loading happens in the constructor and its outcome never changes.
// Used on the thread that created it; the library is released when the object is destroyed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "application/tasks/plugin_library.h"
#include "filesystem/path.h"
#include "reflection/reflection.h"

namespace logging {
class LogHandle;
}

class LauncherPlugin {
 public:
  // reflection::toString gives the printed name ("INVALID" for any other value).
  REFLECT_ENUM(LoadStatus, int, NotLoaded = 0, LoadErrorNotPresent = 1, LoadErrorABIMismatch = 2, LoadErrorBadType = 3,
               Loaded = 4);

  enum class LauncherType : int { Stonewick = 0 };

  // Loads `library`; status() tells how that went.
  LauncherPlugin(orvane::filesystem::path const& library, LauncherType type);

  LauncherPlugin(LauncherPlugin const&) = delete;
  LauncherPlugin& operator=(LauncherPlugin const&) = delete;

  // The entry points. Texts are passed as zero-terminated UTF-8 that lives for the call only.
  // Without a loaded library RunLauncher answers 1 and GetABIVersion -1; the others do nothing.
  int RunLauncher(std::string const& workDir, std::string const& second, std::string const& lockDir, int argc,
                  char** argv) const;
  void SetBootstrapVersionInfo(std::string const& version, std::string const& commitHash,
                               std::string const& buildTime) const;
  void SetBootstrapLicenseInfo(std::string const& creditsJson) const;
  void SetUpdateManifestURL(std::string const& url) const;
  int GetABIVersion() const;
  void SetLogger(logging::LogHandle* log) const;

  [[nodiscard]] LauncherType GetLauncherType() const { return launcherType; }
  [[nodiscard]] LoadStatus status() const { return loadStatus; }

 private:
  LauncherType launcherType = LauncherType::Stonewick;
  std::function<int(char const*, char const*, char const*, int, char**)> runLauncher;
  std::function<void(char const*, char const*, char const*)> setBootstrapVersionInfo;
  std::function<void(char const*)> setBootstrapLicenseInfo;
  std::function<void(char const*)> setUpdateManifestURL;  // empty until a successful load
  std::function<int()> getABIVersion;
  std::function<void(logging::LogHandle*)> setLogger;
  LoadStatus loadStatus = LoadStatus::NotLoaded;
  // Last, so that it is released before the callables that point into it are.
  std::optional<PluginLibrary> library;
};
