// The update decision of one start: reads the user's update preferences, downloads the product
// manifest and decides for each component whether it is out of date and which release replaces
// it. It never fails loudly: a missing preferences file, an unreachable update service or an
// invalid manifest all end in "nothing is updated".
//
// Built once on the main thread (construction blocks while the network queue's worker thread
// downloads the manifest) and only read afterwards; invalidateVersions is the one later action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/utils/failure_cause.h"
#include "application/utils/settings.h"
#include "application/utils/update_entry.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "trovel/manifests.h"

namespace orvane::net {
class NetQueue;
}

class LauncherConfiguration {
 public:
  // Decides against the product manifest at the build's default address (or its channel's),
  // signed by one of the build's manifest keys when it has any, reading the preferences and the
  // version files through `fs`. `queue` must be running; `fs` and `settings` must outlive the
  // object.
  LauncherConfiguration(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue,
                        Settings& settings);
  // The same against the product manifest at `defaultManifestUrl`, signed by one of
  // `manifestKeys` (none: no signature is checked).
  LauncherConfiguration(orvane::filesystem::base_filesystem const& fs, orvane::net::NetQueue& queue, Settings& settings,
                        std::string const& defaultManifestUrl, std::vector<std::string> const& manifestKeys = {});

  // The answers of readUpdatePreferences.
  static constexpr int kPreferencesFailed = 0;
  static constexpr int kPreferencesChannelRead = 1;
  static constexpr int kPreferencesMissing = 2;

  // Reads one preferences file: "launcher_profiles.json" when `profilesFormat`, else
  // "launcher_settings.json". Returns kPreferencesChannelRead when a channel was read,
  // kPreferencesMissing when the file does not exist, kPreferencesFailed on every other outcome
  // (what was read before the failure stays in the out-values).
  static int readUpdatePreferences(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                                   bool profilesFormat, trovel::SelectionStrategy& strategy,
                                   std::uint32_t& experimentValue, std::string& channel);

  [[nodiscard]] bool needsUpdate() const;
  [[nodiscard]] bool shouldUpdateBootstrap() const { return updateBootstrap; }
  [[nodiscard]] bool shouldUpdateLauncher() const;
  [[nodiscard]] bool shouldUpdateJavaRuntime() const { return updateRuntime; }

  // Removes the ".version" files of the launcher component and of the runtime, so that the
  // next start installs them again. Failures are logged.
  void invalidateVersions();

  std::optional<UpdateEntry> bootstrapEntry;
  bool updateBootstrap = false;
  std::optional<UpdateEntry> launcherCoreEntry;
  bool updateLauncherCore = false;
  std::optional<UpdateEntry> javaLauncherEntry;
  bool updateJavaLauncher = false;
  std::optional<UpdateEntry> runtimeEntry;
  bool updateRuntime = false;
  // Why the product manifest could not be downloaded, when that is what happened and the
  // request tells.
  std::optional<FailureCause> manifestFailure;
  Settings& settings;

 private:
  // What the preferences files say, or the defaults.
  struct UpdatePreferences {
    trovel::SelectionStrategy strategy;
    std::uint32_t experimentValue;
    std::string channel;
  };

  // Reads the preferences, fetches the product manifest of their channel and decides each
  // component; nothing is to be updated when the manifest cannot be had.
  void decide(orvane::net::NetQueue& queue, std::string const& defaultManifestUrl,
              std::vector<std::string> const& manifestKeys);
  // "launcher_profiles.json" when it names a channel, else "launcher_settings.json" over the
  // defaults; failures are logged.
  [[nodiscard]] UpdatePreferences readPreferences() const;
  // The body of the product manifest at `manifestUrl` when it arrived and is trusted; nothing
  // after a logged failure (manifestFailure then says why, when the request tells).
  [[nodiscard]] std::optional<std::string> fetchProductManifest(orvane::net::NetQueue& queue,
                                                                std::string const& manifestUrl,
                                                                std::vector<std::string> const& manifestKeys);
  // Decides the bootstrap, the launcher and (with the Java launcher) the runtime against the
  // installed version files.
  void decideComponents(trovel::ProductManifest const& products, UpdatePreferences const& preferences);

  orvane::filesystem::base_filesystem const& fs;
};

// Decides for the component `name` of `products`: fills `entry` from the release selected for
// `strategy` (also when the answer is false) and sets `answer` to whether it is to be
// installed. A component or release that is missing, or a release whose version name is longer
// than a version file keeps (128 bytes), gives false and leaves `entry` unchanged.
void determineUpdateFor(trovel::ProductManifest const& products, trovel::SelectionStrategy strategy,
                        UpdateBehaviour behaviour, std::uint32_t experimentValue, std::string const& name,
                        std::string const& installed, bool& answer, std::optional<UpdateEntry>& entry,
                        std::optional<orvane::filesystem::path> const& versionFile);

// Sets `version` to the first 128 bytes of `file`; leaves it unchanged (and logs why) when the
// file cannot be opened or read.
void readComponentVersionFile(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                              std::string& version);

// Removes `dir` / ".version"; `label` names the component in the log lines of a failure.
void invalidateVersionFile(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& dir,
                           std::string const& label);
