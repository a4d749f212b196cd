/*
 * Works as a pipeline inside the constructor: preferences give a strategy, an experiment value and
 * a channel, the channel gives the manifest address, and the checked manifest is compared with the
 * installed version files. Each answer starts as false and is set only by the last stage, so an
 * early return at any stage means no update. determineUpdateFor holds the rule for one component,
 * and decideComponents picks the components and version files for the platform. The constructor
 * blocks until the manifest request has finished.
 */
#include "application/utils/launcher_configuration.h"

#include <json/value.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>

#include "application/build_config.h"
#include "application/utils/json_file.h"
#include "application/utils/manifest_trust.h"
#include "filesystem/base_filesystem.h"
#include "logging/log.h"
#include "net/net_handler.h"
#include "net/net_queue.h"
#include "net/net_request.h"
#include "platform/platform_kind.h"
#include "sentry/sentry_log.h"
#include "utils/string_utils.h"

namespace {
constexpr std::string_view kLogSource = "application/utils/launcher_configuration";

using orvane::filesystem::base_filesystem;
using orvane::filesystem::path;
using trovel::SelectionStrategy;

// The channel for which the manifest address is used as given, and the one assumed when no
// preferences file names another.
constexpr char kDefaultChannel[] = "release";
// Shared by the reader, which cuts a version to this length, and by determineUpdateFor, which
// refuses longer release names; the two must stay equal.
constexpr std::size_t kVersionFileLimit = 128;
// A larger file is no version file; it is not read at all.
constexpr std::uint64_t kVersionFileSizeLimit = 64 * 1024;
constexpr std::size_t kProductManifestLimit = std::size_t{8} << 20;
constexpr std::int64_t kProductManifestTimeMs = 30000;

// A failure of reading a preferences file: always an Error line; the breadcrumb is a Warning
// unless the text was there but did not parse.
void logPreferencesFailure(json_file::Failure const& failure) {
  auto const crumbSeverity =
      failure.step == json_file::Step::Parse ? sentry::details::Severity::Error : sentry::details::Severity::Warning;
  sentry::logBreadCrumb(crumbSeverity, kLogSource, __LINE__, sentry::details::Category::Update, "default")
      << logging::log(logging::Severity::Error, kLogSource, __LINE__) << failure.message;
}

// The member `key` of an object; null for anything else and for a missing member.
Json::Value const* member(Json::Value const& value, char const* key) {
  // JsonCpp's find raises an error on a value that is neither an object nor null, such as an array
  // at the root.
  if (!value.isObject()) return nullptr;
  return value.find(key, key + std::char_traits<char>::length(key));
}

// The value as the JSON library converts it to text; none for what is neither text nor number.
std::optional<std::string> textOf(Json::Value const* value) {
  // Checked first because asString throws for arrays and objects. A number passes as its text, so
  // 12 gives "12".
  if (value == nullptr || !(value->isString() || value->isNumeric())) return std::nullopt;
  return value->asString();
}

// Exclusive-or of the bytes written as consecutive hexadecimal pairs; an odd last character is
// no pair, and a pair that is not two hexadecimal digits contributes nothing.
std::uint32_t xorOfHexPairs(std::string const& text) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int const high = util::hexDigitValue(text[i]);
    int const low = util::hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) continue;
    value ^= static_cast<std::uint32_t>(high * 16 + low);
  }
  return value;
}

// A non-negative number (integral or not) as the largest unsigned integer; none otherwise.
std::optional<std::uint64_t> unsignedOf(Json::Value const& value) {
  if (value.isUInt64()) return value.asUInt64();
  // The upper bound is 2 to the power of 64; converting a double outside the range would be
  // undefined behaviour. Fractions are cut off, so 2.5 gives 2.
  if (value.isDouble() && value.asDouble() >= 0.0 && value.asDouble() < 18446744073709551616.0)
    return static_cast<std::uint64_t>(value.asDouble());
  return std::nullopt;
}

void warnNoExperimentValue() {
  CRUMB(Warning, Update) << "Failed to get clientToken from configuration, launcher updater will fall back to using "
                            "stable versions instead of controlled experiment versions.";
}

}  // namespace

LauncherConfiguration::LauncherConfiguration(base_filesystem const& fs_, orvane::net::NetQueue& queue,
                                             Settings& settings_)
    : LauncherConfiguration(fs_, queue, settings_, BootstrapBuildConfig.updateManifestUrl,
                            BootstrapBuildConfig.manifestPublicKeys) {}

LauncherConfiguration::LauncherConfiguration(base_filesystem const& fs_, orvane::net::NetQueue& queue,
                                             Settings& settings_, std::string const& defaultManifestUrl,
                                             std::vector<std::string> const& manifestKeys)
    : settings(settings_), fs(fs_) {
  // Runs last, when the references are bound and the answers hold their false defaults, because it
  // uses both.
  decide(queue, defaultManifestUrl, manifestKeys);
}

void LauncherConfiguration::decide(orvane::net::NetQueue& queue, std::string const& defaultManifestUrl,
                                   std::vector<std::string> const& manifestKeys) {
  // Comes before the download because the channel read here determines which manifest is fetched.
  UpdatePreferences const preferences = readPreferences();
  std::string manifestUrl = defaultManifestUrl;
  if (preferences.channel != kDefaultChannel) {
    manifestUrl = trovel::getManifestUrlForChannel("launcher", manifestUrl, preferences.channel);
  }
  // Flushed at once, since the download that follows can block for a while.
  std::cout << manifestUrl << "\n" << std::flush;
  std::optional<std::string> const body = fetchProductManifest(queue, manifestUrl, manifestKeys);
  if (!body) return;
  auto const products = trovel::product::fromTrovelManifestContents(*body);
  if (!products) {
    REPORT(Error) << "Launcher manifest was not valid while checking for updates.";
    return;
  }
  decideComponents(*products, preferences);
}

LauncherConfiguration::UpdatePreferences LauncherConfiguration::readPreferences() const {
  UpdatePreferences preferences{SelectionStrategy::StableVersions, 0, kDefaultChannel};
  path const profiles = settings.workDir / "launcher_profiles.json";
  CRUMB(Info, Update) << "Using update preferences at path: " << profiles;
  // The out-values already hold the defaults, so a file that is missing or lacks a value leaves
  // them usable.
  int result = readUpdatePreferences(fs, profiles, /*profilesFormat=*/true, preferences.strategy,
                                     preferences.experimentValue, preferences.channel);
  // The first file that names a channel wins outright; the settings file is then not opened.
  if (result == kPreferencesChannelRead) return preferences;
  if (result == kPreferencesFailed) {
    CRUMB(Info, Update) << "Failed to read update preferences from " << profiles;
    // A failed read may already have stored a strategy and an experiment value. They are reset so
    // that values from the two files do not mix. A missing file has stored nothing and needs no
    // reset.
    preferences = {SelectionStrategy::StableVersions, 0, kDefaultChannel};
  }
  path const settingsFile = settings.workDir / "launcher_settings.json";
  CRUMB(Info, Update) << "Using update preferences at path: " << settingsFile;
  result = readUpdatePreferences(fs, settingsFile, /*profilesFormat=*/false, preferences.strategy,
                                 preferences.experimentValue, preferences.channel);
  if (result == kPreferencesFailed) REPORT(Warning) << "Failed to read update preferences.";
  // After a failure of the second file, what it yielded before failing is kept: one with a
  // deviceId but no channel still supplies its strategy and experiment value, with the channel
  // staying "release".
  return preferences;
}

std::optional<std::string> LauncherConfiguration::fetchProductManifest(orvane::net::NetQueue& queue,
                                                                       std::string const& manifestUrl,
                                                                       std::vector<std::string> const& manifestKeys) {
  std::string body;
  auto request = std::make_shared<orvane::net::NetRequest>(manifestUrl);
  // A product manifest lists a few releases: anything near this size is no manifest, and an
  // endless or slow body must not hold the start up.
  request->setHandler(std::make_shared<orvane::net::SaveToString>(&body, 0, kProductManifestLimit));
  request->timeoutMs = kProductManifestTimeMs;
  auto done = request->done.get_future();
  queue.queue_action(request);
  // The handler writes through a pointer to the local `body`, so this function must not return
  // before the request is done. The result is also read only after this wait.
  done.wait();
  if (request->result != orvane::net::NetResult::Success) {
    REPORT(Error) << "Could not get manifest from trovel backend.";
    // Stays empty when the request itself tells no cause. A manifest that arrives but is not
    // trusted does not set it either.
    manifestFailure = causeOfRequest(*request);
    return std::nullopt;
  }
  // The signature is checked before the caller parses the body, so untrusted text never reaches
  // the manifest parser.
  if (!isTrustedManifest(queue, manifestUrl, body, manifestKeys)) {
    REPORT(Error) << "Launcher manifest was not signed by a trusted key while checking for updates.";
    return std::nullopt;
  }
  return body;
}

void LauncherConfiguration::decideComponents(trovel::ProductManifest const& products,
                                             UpdatePreferences const& preferences) {
  // Binds what is the same for each component, leaving the name, installed version, outputs and
  // version file to the calls below.
  auto const decideFor = [&](std::string const& name, std::string const& installed, bool& answer,
                             std::optional<UpdateEntry>& entry, std::optional<path> const& versionFile) {
    determineUpdateFor(products, preferences.strategy, settings.updateBehaviour, preferences.experimentValue, name,
                       installed, answer, entry, versionFile);
  };
  std::error_code ec;
  path launcherDir = fs.absolute_path(settings.launcherComponentDir, ec);
  // Not resolvable (it does not exist): the folder as given, rather than the working directory.
  if (ec) launcherDir = settings.launcherComponentDir;

  // Stays the built-in version if the file below cannot be read, because readComponentVersionFile
  // changes its argument only on success.
  std::string installedBootstrap = BootstrapBuildConfig.version;
  std::optional<path> bootstrapVersionFile;
  if (orvane::platform::isLinux()) {
    // A bundle that updated itself records its version here; without the file it is the
    // version this program was built as.
    bootstrapVersionFile = launcherDir / "bootstrap.version";
    readComponentVersionFile(fs, *bootstrapVersionFile, installedBootstrap);
  }
  decideFor("launcher-bootstrap", installedBootstrap, updateBootstrap, bootstrapEntry, bootstrapVersionFile);

  path const launcherVersionFile = launcherDir / ".version";
  // Stands in for a version that cannot be read. It differs from any release not named exactly
  // that, so under Normal behaviour a missing file leads to an installation.
  std::string installedLauncher = "unknown";
  readComponentVersionFile(fs, launcherVersionFile, installedLauncher);
  // Just one launcher variant is decided in a run, which is why both can use the same version
  // file. The other variant's answer stays false.
  if (orvane::platform::shouldUseJar()) {
    decideFor("launcher-java", installedLauncher, updateJavaLauncher, javaLauncherEntry, launcherVersionFile);
  } else {
    std::string const name = orvane::platform::shouldUseOriginalCEF() ? "launcher-core" : "launcher-core-v2";
    decideFor(name, installedLauncher, updateLauncherCore, launcherCoreEntry, launcherVersionFile);
  }

  // The runtime is decided only together with the Java launcher.
  if (!orvane::platform::shouldUseJar()) return;
  // May still hold the error from resolving the launcher folder.
  ec.clear();
  path const runtimeDir = fs.absolute_path(settings.runtimeDir, ec);
  // Unlike the launcher folder, an unresolvable runtime folder is not used as given: the runtime
  // is simply not updated.
  if (ec) {
    updateRuntime = false;
    return;
  }
  path const runtimeVersionFile = runtimeDir / ".version";
  std::string installedRuntime = "unknown";
  readComponentVersionFile(fs, runtimeVersionFile, installedRuntime);
  decideFor(settings.runtimeName, installedRuntime, updateRuntime, runtimeEntry, runtimeVersionFile);
}

// The values are stored in the order experiment value, strategy, channel, and the channel alone
// decides whether the file counts as read. Callers must therefore expect changed out-values
// together with kPreferencesFailed.
int LauncherConfiguration::readUpdatePreferences(base_filesystem const& fs, path const& file, bool profilesFormat,
                                                 SelectionStrategy& strategy, std::uint32_t& experimentValue,
                                                 std::string& channel) {
  std::error_code ec;
  // A false answer without an error means the file is absent; with an error its existence is
  // unknown, which counts as a failure.
  if (!fs.exists(file, ec)) return ec ? kPreferencesFailed : kPreferencesMissing;

  Json::Value document;
  auto const read = json_file::readStrict(fs, file, document);
  for (auto const& failure : read.failures) {
    // In the profiles file these two steps are not logged here; readPreferences notes the failure
    // and goes on to the settings file. Read and parse failures are logged for both files.
    bool const quiet =
        profilesFormat && (failure.step == json_file::Step::Size || failure.step == json_file::Step::Open);
    if (!quiet) logPreferencesFailure(failure);
  }
  if (!read.parsed) return kPreferencesFailed;

  bool experimentValueFound = false;
  if (profilesFormat) {
    auto const token = textOf(member(document, "clientToken"));
    if (token && !token->empty()) {
      // Any non-empty token counts as found, even one without a valid pair, such as "zz", which
      // gives 0.
      experimentValue = xorOfHexPairs(*token);
      experimentValueFound = true;
    }
  } else {
    Json::Value const* deviceId = member(document, "deviceId");
    auto const number = deviceId != nullptr ? unsignedOf(*deviceId) : std::nullopt;
    if (number) {
      // Keeps the low 32 bits: 4294967297 becomes 1.
      experimentValue = static_cast<std::uint32_t>(*number);
      experimentValueFound = true;
    }
  }
  if (!experimentValueFound) warnNoExperimentValue();

  // An empty optional equals no text, so a missing strategy takes the last branch just like an
  // unknown one. A named strategy applies whether or not an experiment value was found; without a
  // name, that value decides between the experiment and stable versions.
  auto const strategyText = textOf(member(document, "updateStrategy"));
  if (strategyText == "stable_versions")
    strategy = SelectionStrategy::StableVersions;
  else if (strategyText == "snapshots")
    strategy = SelectionStrategy::Snapshots;
  else
    strategy = experimentValueFound ? SelectionStrategy::ControlledExperiment : SelectionStrategy::StableVersions;

  // The profiles file keeps the channel inside its "settings" object, the settings file at the
  // root.
  Json::Value const* holder = profilesFormat ? member(document, "settings") : &document;
  if (holder == nullptr || !holder->isObject()) return kPreferencesFailed;
  Json::Value const* channelValue = member(*holder, "channel");
  // Only real text is accepted here; a number is not converted as it is for the strategy.
  if (channelValue == nullptr || !channelValue->isString()) return kPreferencesFailed;
  channel = channelValue->asString();
  return kPreferencesChannelRead;
}

bool LauncherConfiguration::needsUpdate() const { return updateBootstrap || updateRuntime || shouldUpdateLauncher(); }

bool LauncherConfiguration::shouldUpdateLauncher() const {
  // Selects by the same platform test as decideComponents, so the answer read is the one that was
  // decided.
  return orvane::platform::shouldUseJar() ? updateJavaLauncher : updateLauncherCore;
}

// Without its ".version" file a component reads as "unknown" at the next start. The bootstrap's
// own version file is left alone.
void LauncherConfiguration::invalidateVersions() {
  invalidateVersionFile(fs, settings.launcherComponentDir, "launcher");
  invalidateVersionFile(fs, settings.runtimeDir, "jre");
}

// The checks run from component to release to name length, and each gives up before `entry` is
// touched. The entry is then filled before the behaviour is considered, so a skipped or current
// component still carries the details of its release.
void determineUpdateFor(trovel::ProductManifest const& products, SelectionStrategy strategy, UpdateBehaviour behaviour,
                        std::uint32_t experimentValue, std::string const& name, std::string const& installed,
                        bool& answer, std::optional<UpdateEntry>& entry, std::optional<path> const& versionFile) {
  auto const component = products.find(name);
  if (component == products.end()) {
    CRUMB(Warning, Update) << "Remote manifest has no " << name << " component.";
    CRUMB(Error, Update) << "We cannot update " << name << " because the manifest is not known.";
    answer = false;
    return;
  }

  CRUMB(Info, Update) << "Deciding on update with strategy " << static_cast<int>(strategy) << " and clientID "
                      << experimentValue;
  trovel::Release const* release = trovel::selectSuitableRelease(component->second, strategy, experimentValue);
  if (release == nullptr) {
    CRUMB(Warning, Update) << "There is no " << name << " release to change to.";
    CRUMB(Error, Update) << "We cannot update " << name << " because the manifest is not known.";
    answer = false;
    return;
  }

  // The version file keeps no more than this: a longer name would never read back as installed,
  // and every start would install the release again.
  if (release->version.name.size() > kVersionFileLimit) {
    CRUMB(Error, Update) << "We cannot update " << name << " because its release's version name is longer than "
                         << kVersionFileLimit << " bytes.";
    answer = false;
    return;
  }

  entry = UpdateEntry{.version = release->version.name,
                      .manifestUrl = release->manifest.url,
                      .manifestSha1 = release->manifest.sha1,
                      .versionFile = versionFile,
                      .manifestSize = release->manifest.size};

  // Versions are compared as exact text, not by age: with "2.1" installed and "2.0" selected, the
  // component is changed to "2.0".
  bool const current = installed == release->version.name;
  if (current)
    CRUMB(Info, Update) << "Version of " << name << " is current, no action is necessary.";
  else
    CRUMB(Info, Update) << "We should change " << name << " from " << installed << " to " << release->version.name;

  // Force installs even a current version, Skip keeps even an outdated one, and only Normal uses
  // the comparison above.
  switch (behaviour) {
    case UpdateBehaviour::Force:
      CRUMB(Info, Update) << name << " update forced";
      answer = true;
      break;
    case UpdateBehaviour::Skip:
      CRUMB(Info, Update) << name << " update ignored because of command line options or previous update failure.";
      answer = false;
      break;
    case UpdateBehaviour::Normal:
      if (current) {
        answer = false;
      } else {
        CRUMB(Info, Update) << name << " update is needed.";
        answer = true;
      }
      break;
  }
}

void readComponentVersionFile(base_filesystem const& fs, path const& file, std::string& version) {
  std::error_code ec;
  std::string content;
  if (!fs.read_regular_file(file, kVersionFileSizeLimit, content, ec)) {
    // Present but no small regular file (a folder, a pipe, a huge file), or unreadable.
    if (ec == std::errc::invalid_argument || ec == std::errc::file_too_large || ec == std::errc::io_error) {
      CRUMB(Info, Update) << "Error reading component version from: " << file << ", Error message: " << ec.message();
    } else {
      CRUMB(Info, Update) << "Error opening: " << file << ", Error message: " << ec.message();
    }
    return;
  }
  // The content is cut but not trimmed, so a file ending in a line break does not match the plain
  // version name. An empty file gives an empty version.
  content.resize(std::min(content.size(), kVersionFileLimit));
  version = std::move(content);
}

void invalidateVersionFile(base_filesystem const& fs, path const& dir, std::string const& label) {
  std::error_code ec;
  // Without an absolute path nothing is removed. Either failure is only logged, so the caller
  // cannot tell that the old version still counts as installed.
  path const absolute = fs.absolute_path(dir, ec);
  if (ec) {
    CRUMB(Error, Update) << "Couldn't find absolute path to " << label << " component: " << ec.message();
    return;
  }
  if (!fs.remove(absolute / ".version", ec))
    CRUMB(Error, Update) << "Couldn't remove " << label << " component .version: " << ec.message();
}
