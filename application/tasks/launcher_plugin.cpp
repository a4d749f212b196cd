#include "application/tasks/launcher_plugin.h"

namespace {

using RunLauncherFunction = int (*)(char const*, char const*, char const*, int, char**);
using SetVersionInfoFunction = void (*)(char const*, char const*, char const*);
using SetTextFunction = void (*)(char const*);
using GetABIVersionFunction = int (*)();
using SetLoggerFunction = void (*)(logging::LogHandle*);
using SetLauncherTypeFunction = int (*)(char const*);

constexpr int kABIVersion = 1;

// The caller must name the type the library really exports, as nothing checks the cast. A name
// that is not found gives a null function pointer, which each caller tests before use.
template <class Function>
Function lookUp(PluginLibrary const& library, char const* name) {
  return reinterpret_cast<Function>(library.getSymbol(name));
}

}  // namespace

LauncherPlugin::LauncherPlugin(orvane::filesystem::path const& libraryPath, LauncherType type)
    : runLauncher([](char const*, char const*, char const*, int, char**) { return 1; }),
      setBootstrapVersionInfo([](char const*, char const*, char const*) {}),
      setBootstrapLicenseInfo([](char const*) {}),
      getABIVersion([] { return -1; }),
      setLogger([](logging::LogHandle*) {}) {
  library.emplace(libraryPath);
  if (!library->loaded()) {
    loadStatus = LoadStatus::LoadErrorNotPresent;
    library.reset();
    return;
  }

  // Nothing that points into the library is kept until every required entry point is there.
  auto const abiVersion = lookUp<GetABIVersionFunction>(*library, "GetABIVersion");
  if (abiVersion == nullptr || abiVersion() != kABIVersion) {
    loadStatus = LoadStatus::LoadErrorABIMismatch;
    library.reset();
    return;
  }
  auto const run = lookUp<RunLauncherFunction>(*library, "RunLauncher");
  auto const versionInfo = lookUp<SetVersionInfoFunction>(*library, "SetBootstrapVersionInfo");
  if (run == nullptr || versionInfo == nullptr) {
    loadStatus = LoadStatus::LoadErrorABIMismatch;
    library.reset();
    return;
  }
  getABIVersion = abiVersion;
  runLauncher = run;
  setBootstrapVersionInfo = versionInfo;

  if (auto const licenseInfo = lookUp<SetTextFunction>(*library, "SetBootstrapLicenseInfo"))
    setBootstrapLicenseInfo = licenseInfo;
  if (auto const logger = lookUp<SetLoggerFunction>(*library, "SetLogger")) setLogger = logger;

  auto const setLauncherType = lookUp<SetLauncherTypeFunction>(*library, "SetLauncherType");
  if (type == LauncherType::Stonewick) {
    if (setLauncherType != nullptr) (void)setLauncherType("stonewick");
  }
  launcherType = LauncherType::Stonewick;

  if (auto const manifestUrl = lookUp<SetTextFunction>(*library, "SetUpdateManifestURL"))
    setUpdateManifestURL = manifestUrl;
  else
    setUpdateManifestURL = [](char const*) {};

  loadStatus = LoadStatus::Loaded;
}

int LauncherPlugin::RunLauncher(std::string const& workDir, std::string const& second, std::string const& lockDir,
                                int argc, char** argv) const {
  return runLauncher(workDir.c_str(), second.c_str(), lockDir.c_str(), argc, argv);
}

void LauncherPlugin::SetBootstrapVersionInfo(std::string const& version, std::string const& commitHash,
                                             std::string const& buildTime) const {
  setBootstrapVersionInfo(version.c_str(), commitHash.c_str(), buildTime.c_str());
}

void LauncherPlugin::SetBootstrapLicenseInfo(std::string const& creditsJson) const {
  setBootstrapLicenseInfo(creditsJson.c_str());
}

void LauncherPlugin::SetUpdateManifestURL(std::string const& url) const {
  // Empty before a successful load; calling it then does nothing rather than throw.
  if (setUpdateManifestURL) setUpdateManifestURL(url.c_str());
}

// Calls into the library each time; the -1 comes from the default when nothing was loaded.
int LauncherPlugin::GetABIVersion() const { return getABIVersion(); }

void LauncherPlugin::SetLogger(logging::LogHandle* log) const { setLogger(log); }
