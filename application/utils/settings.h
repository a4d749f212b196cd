// The settings of one run, built once per process from the command line: every directory the
// bootstrap and the updater work with, the update behaviour asked for, the Java launcher's
// names and the user-facing messages in the user's language.
//
// Construction never fails; unusable directories are kept as message texts that the callers
// check. Construction changes the process's working directory and is meant for the main
// thread at start; afterwards the object is only read and may be shared between threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filesystem/path.h"

namespace Json {
class Value;
}

namespace orvane::filesystem {
class base_filesystem;
}

// What the update decision may do.
enum class UpdateBehaviour : int {
  Skip = 0,    // no component is updated
  Normal = 1,  // update when a newer release is found
  Force = 2,   // update even when the installed version is current
};

class Settings {
 public:
  // Scans `args` (the process arguments, program path first), which must outlive the object.
  // Appends "--nativeLauncherVersion" and the bootstrap version to it first, so they reach the
  // Java launcher through getJavaArguments(). The folders are looked at and made through `fs`.
  Settings(orvane::filesystem::base_filesystem const& fs, std::vector<std::string>& args);

  // The per-user application data folder of the product, whatever the options say.
  static orvane::filesystem::path getAppDataFolder();

  // getAppDataFolder() when files may be written there before the settings are built (the
  // logs): an absolute folder outside the application bundle that `args` name (the parent of
  // the application directory). Absent otherwise; the settings then refuse it as well.
  static std::optional<orvane::filesystem::path> getLogFolder(orvane::filesystem::base_filesystem const& fs,
                                                              std::vector<std::string> const& args);

  // The display name of the launcher component.
  static std::string getApplicationName();

  // The command-line arguments passed on to the Java launcher: from the first entry starting
  // with "--" on, without "--repair" and "--skipUpdate".
  [[nodiscard]] std::vector<std::string> getJavaArguments() const;

  [[nodiscard]] bool checkValidStartDirectory() const { return startDirectoryError.empty(); }
  [[nodiscard]] bool checkValidApplicationDirectory() const { return applicationDirectoryError.empty(); }
  // False when the data, work or temporary folder must not be used at all; nothing was created
  // then, and no file of those folders read.
  [[nodiscard]] bool checkSafeDirectories() const { return unsafeDirectoryError.empty(); }

  // The value of the option at `entry` (an iterator into `arguments`): the text after the
  // first "=", else the next entry; none when `entry` is the last one and has no "=".
  [[nodiscard]] std::optional<std::string> parseCommandLineArgument(
      std::vector<std::string>::const_iterator entry) const;

  orvane::filesystem::path applicationDir;
  orvane::filesystem::path workDir;
  orvane::filesystem::path executablePath;
  std::string launcherJarName = "launcher.jar";
  std::string javaMainClass;
  orvane::filesystem::path launcherComponentDir;
  orvane::filesystem::path runtimeDir;
  std::string runtimeName;
  orvane::filesystem::path tmpDir;
  std::optional<orvane::filesystem::path> lockDir;
  bool is64Bit = false;
  UpdateBehaviour updateBehaviour = UpdateBehaviour::Normal;
  std::string messageUpdateNativeLauncher;
  std::string messageUpdateJavaLauncher;
  std::string messageUpdateRuntime;
  std::string messageStartRuntime;
  std::string messageStartFromDmg;
  std::string messageNetworkLibrary;
  std::string messageDownload;            // the first download of the launcher failed
  std::string startDirectoryError;        // empty, or why workDir is unusable
  std::string applicationDirectoryError;  // empty, or why applicationDir is unusable
  // Empty, or why the data, work or temporary folder is refused: there is no absolute data
  // folder, or one of them lies inside the application bundle, which an update replaces.
  std::string unsafeDirectoryError;
  std::string messageWindowTitle;
  std::vector<std::string>& arguments;

 private:
  void scanOptions();
  void setUpDirectories(orvane::filesystem::base_filesystem const& fs);
  // The text for unsafeDirectoryError; empty when the folders may be used.
  [[nodiscard]] std::string refuseDirectories(orvane::filesystem::base_filesystem const& fs,
                                              orvane::filesystem::path const& bundle) const;
  void localizeMessages(orvane::filesystem::base_filesystem const& fs);
};

namespace settings {

// `p` when it is rooted, else taken from the working directory; the empty path when that cannot
// be read.
[[nodiscard]] orvane::filesystem::path absolute(orvane::filesystem::base_filesystem const& fs,
                                                orvane::filesystem::path const& p);

// Whether `inner` is `outer` or lies below it, both absolute (see absolute()) with their links
// resolved as far as they exist. False when that cannot be told.
[[nodiscard]] bool liesWithin(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& outer,
                              orvane::filesystem::path const& inner);

// The locale used when neither the configuration file nor the system names one.
inline constexpr char DEFAULT_LOCALE[] = "en-US";

// Reads `directory` / "launcher_settings.json" as strict JSON into `out`. False, with the reason
// logged at Error, when the file is missing, unreadable or not valid JSON.
[[nodiscard]] bool loadSettings(orvane::filesystem::base_filesystem const& fs,
                                orvane::filesystem::path const& directory, Json::Value& out);

}  // namespace settings
