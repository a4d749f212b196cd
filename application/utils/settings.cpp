/*
 * Turns the process arguments into the directories, update behaviour and messages of one run. The
 * constructor works in a fixed order: options are scanned first, directories left empty then get
 * defaults, and the messages come last because their language may be read from a file in the work
 * directory. Problems with directories are recorded as texts, and a refused folder ends the
 * directory set-up before anything is created. The path helpers at the end serve both the
 * constructor and the static log folder check, which runs without a Settings object.
 */
#include "application/utils/settings.h"

#include <json/value.h>

#include <array>
#include <string_view>
#include <system_error>

#include "application/build_config.h"
#include "application/localization/localization.h"
#include "application/utils/json_file.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/private_directory.h"
#include "logging/log.h"
#include "platform/folders.h"
#include "platform/languages.h"
#include "platform/os_info.h"
#include "platform/platform_kind.h"
#include "platform/process.h"
#include "utils/string_utils.h"

namespace {
constexpr std::string_view kLogSource = "application/utils/settings";

using orvane::filesystem::path;

// Selects the case in scanOptions(); several spellings of an argument can lead to the same value.
enum class Option { WorkDir, TmpDir, LockDir, SkipUpdate, Repair, LauncherComponentDir };

struct OptionName {
  std::string_view name;
  Option option;
};

// Tested in this order; the first whose name begins the entry counts.
constexpr std::array<OptionName, 6> kOptions{{
    {"--workDir", Option::WorkDir},
    {"--tmpDir", Option::TmpDir},
    {"--lockDir", Option::LockDir},
    {"--skipUpdate", Option::SkipUpdate},
    {"--repair", Option::Repair},
    {"--launcherComponentDir", Option::LauncherComponentDir},
}};

// Takes the first language the system lists, and the default locale when it lists none.
std::string systemLocale() {
  auto const languages = orvane::platform::getOSLanguages();
  if (!languages.empty()) return languages.front();
  return settings::DEFAULT_LOCALE;
}

// A locale string in the settings file wins over the system's. A file that cannot be loaded, a
// document that is no object, or a locale that is missing or not a string all fall back to
// systemLocale(). The object test comes before the lookup because JsonCpp does not allow a lookup
// by name in, say, an array.
std::string detectLocale(orvane::filesystem::base_filesystem const& fs, path const& workDir) {
  Json::Value document;
  if (settings::loadSettings(fs, workDir, document) && document.isObject()) {
    Json::Value const& locale = document["locale"];
    if (locale.isString()) return locale.asString();
  }
  return systemLocale();
}

}  // namespace

Settings::Settings(orvane::filesystem::base_filesystem const& fs, std::vector<std::string>& args) : arguments(args) {
  executablePath = orvane::platform::getApplicationExecutableName(arguments);
  // `arguments` refers to the caller's vector, so both entries appear there too, and iterators
  // taken into it earlier may become invalid.
  arguments.push_back("--nativeLauncherVersion");
  arguments.push_back(BootstrapBuildConfig.version);
  scanOptions();
  // Needs the scan's results: a directory given as an option is kept, and an empty one is filled
  // in.
  setUpDirectories(fs);
  javaMainClass = BootstrapBuildConfig.javaMainClass;
  localizeMessages(fs);
}

path Settings::getAppDataFolder() { return orvane::platform::getAppDataFolder(BootstrapBuildConfig.productName); }

// Makes the same bundle test as refuseDirectories(), but from `args` alone. Call it before a
// Settings object is built: the constructor changes the working directory, from which a relative
// application directory would then be resolved differently.
std::optional<path> Settings::getLogFolder(orvane::filesystem::base_filesystem const& fs,
                                           std::vector<std::string> const& args) {
  path const folder = getAppDataFolder();
  if (folder.empty()) return std::nullopt;
  path const bundle = settings::absolute(fs, orvane::platform::getApplicationDir(args).parent_path());
  if (settings::liesWithin(fs, bundle, folder)) return std::nullopt;
  return folder;
}

std::string Settings::getApplicationName() {
  return orvane::platform::shouldUseJar() ? "Legacy Java Launcher" : "Stonewick Launcher";
}

// Only the first "=" separates, so "--workDir=/a=b" gives "/a=b", and "--workDir=" gives an empty
// text rather than none. Without "=", the next entry is taken as it stands, even if it starts with
// "--".
std::optional<std::string> Settings::parseCommandLineArgument(std::vector<std::string>::const_iterator entry) const {
  auto const equals = entry->find('=');
  if (equals != std::string::npos) return entry->substr(equals + 1);
  auto const next = std::next(entry);
  if (next != arguments.cend()) return *next;
  return std::nullopt;
}

void Settings::scanOptions() {
  // Every entry is tested, also one just taken as the value of the entry before it.
  for (auto entry = arguments.cbegin(); entry != arguments.cend(); ++entry) {
    std::string const lowered = util::toLower(*entry);
    for (auto const& [name, option] : kOptions) {
      // Compares lowercased beginnings, so "--WORKDIR=/a" selects WorkDir. When a directory option
      // is repeated, the last value found replaces the earlier ones.
      if (!lowered.starts_with(util::toLower(name))) continue;
      switch (option) {
        case Option::WorkDir:
          if (auto value = parseCommandLineArgument(entry)) workDir = path::fromUnixyPath(*value);
          break;
        case Option::TmpDir:
          if (auto value = parseCommandLineArgument(entry)) tmpDir = path::fromUnixyPath(*value);
          break;
        case Option::LockDir:
          if (auto value = parseCommandLineArgument(entry)) lockDir = path::fromUnixyPath(*value);
          break;
        case Option::SkipUpdate:
          updateBehaviour = UpdateBehaviour::Skip;
          break;
        case Option::Repair:
          // Skip outranks Force in either order: "--skipUpdate --repair" stays at Skip here, and
          // "--repair --skipUpdate" is set back to Skip by the case above.
          if (updateBehaviour != UpdateBehaviour::Skip) updateBehaviour = UpdateBehaviour::Force;
          break;
        case Option::LauncherComponentDir:
          if (auto value = parseCommandLineArgument(entry)) {
            launcherComponentDir = path::fromUnixyPath(*value);
            // A launcher folder chosen by hand also turns updates off.
            updateBehaviour = UpdateBehaviour::Skip;
          }
          break;
      }
      break;
    }
  }
}

void Settings::setUpDirectories(orvane::filesystem::base_filesystem const& fs) {
  applicationDir = orvane::platform::getApplicationDir(arguments);
  std::error_code ec;
  // Fixed before the working directory changes, in case the application directory is relative.
  path const bundle = settings::absolute(fs, applicationDir.parent_path());
  // From here on, relative paths start at the application directory. A failure is recorded and the
  // set-up goes on.
  if (!fs.chdir(applicationDir, ec)) {
    applicationDirectoryError =
        "Cannot access application directory \"" + applicationDir.toUnixyPath() + "\". Error message: " + ec.message();
  }

  is64Bit = orvane::platform::is64Compatible();
  runtimeName = is64Bit ? "jre-x64" : "jre-x86";

  if (workDir.empty()) workDir = getAppDataFolder();
  // The data lives beside the user's other data where the platform has such a folder.
  bool const perUserData = orvane::platform::isOSX() || orvane::platform::isLinux();
  // With the work directory "/home/u/data" on 64-bit Linux, this gives "/home/u/data/launcher" and
  // "/home/u/data/runtime/jre-x64". On other platforms "game" and "runtime" lie below the
  // application directory instead.
  path const componentRoot = perUserData ? workDir : applicationDir;
  if (launcherComponentDir.empty()) launcherComponentDir = componentRoot / (perUserData ? "launcher" : "game");
  runtimeDir = componentRoot / "runtime" / runtimeName;
  // The default is shared by every user of the machine; whoever made it first owns it.
  if (tmpDir.empty())
    tmpDir = orvane::filesystem::private_directory_in(fs.temp_directory_path(ec), "StonewickLauncher");

  // Must come after the defaults are filled in, so that they are tested too, and before the first
  // folder is made.
  unsafeDirectoryError = refuseDirectories(fs, bundle);
  if (!unsafeDirectoryError.empty()) return;

  ec.clear();
  bool const workDirExists = fs.status(workDir, ec).type == orvane::filesystem::file_type::directory;
  // Looking up a missing folder may leave an error code; clearing it keeps that code out of the
  // message below, which quotes the one from creating the folder.
  ec.clear();
  if (!workDirExists && !fs.recursive_mkdir(workDir, ec)) {
    startDirectoryError =
        "Cannot start Stonewick in \"" + workDir.toUnixyPath() + "\": the specified path is not a valid directory.";
    if (ec) startDirectoryError += " Error message: \"" + ec.message() + "\"";
  }

  // Errors are dropped here; a work directory that could not be made has already been reported
  // above.
  for (path const* folder : {&tmpDir, &workDir, &launcherComponentDir}) {
    ec.clear();
    if (!fs.exists(*folder, ec)) (void)fs.recursive_mkdir(*folder, ec);
  }
}

std::string Settings::refuseDirectories(orvane::filesystem::base_filesystem const& fs, path const& bundle) const {
  // Tested even when "--workDir" names another folder, since getLogFolder() offers this one for
  // the logs whatever the options say.
  path const dataFolder = getAppDataFolder();
  if (dataFolder.empty()) {
    return "Cannot start Stonewick: there is no folder for its data. Set HOME (or XDG_DATA_HOME) to an absolute "
           "path.";
  }
  // A relative work or temporary folder is taken from the working directory, the application
  // directory inside the bundle.
  for (path const* folder : {&dataFolder, &workDir, &tmpDir}) {
    if (settings::liesWithin(fs, bundle, *folder)) {
      return "Cannot start Stonewick in \"" + folder->toUnixyPath() +
             "\": the folder lies inside the application, which every update of the application replaces.";
    }
  }
  return {};
}

void Settings::localizeMessages(orvane::filesystem::base_filesystem const& fs) {
  // Folders that are refused are not read either.
  Localization const localization(checkSafeDirectories() ? detectLocale(fs, workDir) : systemLocale());
  messageUpdateNativeLauncher = localization.localize("Unable to update the <game> Native Launcher.");
  messageUpdateJavaLauncher = localization.localize("Unable to update the <game> Game Launcher.");
  messageUpdateRuntime = localization.localize("Unable to update the <game> Runtime Environment.");
  messageStartRuntime = localization.localize(
      "Unable to start the <game> Runtime Environment. This is most likely caused by a corruption. Please try to "
      "reinstall <game>.");
  messageStartFromDmg = localization.localize(
      "Unable to start <game>, if you are running from a dmg, please drag to Applications and try again.");
  messageNetworkLibrary = localization.localize("Unable to initialize the network library.");
  messageDownload = localization.localize("Unable to download <game>. Please try again later.");
  messageWindowTitle = localization.localize("<game> Launcher");
}

// Skips the program path and whatever else precedes the first "--" entry. For "app", "x",
// "--repair", "--workDir", "/a" the result starts with "--workDir", "/a", followed by the version
// pair that the constructor appended.
std::vector<std::string> Settings::getJavaArguments() const {
  std::vector<std::string> result;
  auto entry = arguments.cbegin();
  while (entry != arguments.cend() && !entry->starts_with("--")) ++entry;
  for (; entry != arguments.cend(); ++entry) {
    if (*entry == "--repair" || *entry == "--skipUpdate") continue;
    result.push_back(*entry);
  }
  return result;
}

namespace settings {

path absolute(orvane::filesystem::base_filesystem const& fs, path const& p) {
  if (!p.root.empty()) return p;
  std::error_code ec;
  path const cwd = fs.getcwd(ec);
  // The empty path signals failure, which liesWithin() tests for before it compares.
  if (ec) return path();
  return cwd / p;
}

bool liesWithin(orvane::filesystem::base_filesystem const& fs, path const& outer, path const& inner) {
  path const container = absolute(fs, outer);
  path const candidate = absolute(fs, inner);
  if (container.empty() || candidate.empty()) return false;
  std::error_code ec;
  return fs.is_in_subtree(container, candidate, ec);
}

bool loadSettings(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& directory,
                  Json::Value& out) {
  auto const result = json_file::readStrict(fs, directory / "launcher_settings.json", out);
  for (auto const& failure : result.failures) LOG_ERROR << failure.message;
  // A document that parsed but came with failures is rejected as well, so callers should use `out`
  // only after true.
  return result.parsed && result.failures.empty();
}

}  // namespace settings
