#include "application/utils/settings.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/build_config.h"
#include "application/utils/app_test_environment.h"
#include "filesystem/posix_filesystem.h"
#include "support/temp_dir.h"

namespace {

using orvane::filesystem::path;
using Args = std::vector<std::string>;

// Name of the entry Settings appends to the argument list; its value, the build version, follows
// as a separate entry.
constexpr char kVersionOption[] = "--nativeLauncherVersion";

// Replaces each occurrence of `from`, working on its own copy of the text. `from` must not be
// empty, or the search would match at every position and never end; the one caller passes
// "{root}".
std::string replaceAll(std::string text, std::string const& from, std::string const& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again. With "/t" for "{root}", "{root}/a" becomes "/t/a" and the next search
  // starts at index 2.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Returns an empty string when getcwd fails, which then fails the comparison with a real folder.
// getcwd reports a path without symbolic links, so comparing it with a test path needs a test
// folder whose path has none either.
std::string currentDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// False for a missing path as well as for a plain file, so one check covers both existence and
// kind.
bool isDirectory(path const& p) { return std::filesystem::is_directory(p.toUnixyPath()); }

class SettingsTest : public testing::Test {
 protected:
  // The application folder has to exist before any Settings is constructed, since construction
  // makes it the current directory. Tests that need a missing one name another path.
  SettingsTest() { std::filesystem::create_directories(appDir); }

  std::string root() const { return environment.root.path(); }
  // "{root}" in a text stands for the test folder.
  std::string expand(std::string const& text) const { return replaceAll(text, "{root}", root()); }

  // The program path and the two options the updater is started with, then `rest`.
  Args argumentsWith(Args const& rest) const {
    // Five entries, so whatever `rest` adds starts at index 5. With an empty `rest` the appended
    // version option lands at index 5 and its value at index 6.
    Args args{"program", "--nativeStartupPath", appDir, "--nativeExecutable", root() + "/bin/launcher-bootstrap"};
    for (auto const& entry : rest) args.push_back(expand(entry));
    return args;
  }

  app_testing::IsolatedEnvironment environment;
  std::string appDir = environment.root / "bundle/Contents";
  orvane::filesystem::posix_filesystem const fs;
};

TEST_F(SettingsTest, DefaultsComeFromTheEnvironmentAndTheFoldersAreCreated) {
  Args args = argumentsWith({});
  Settings const settings(fs, args);

  EXPECT_EQ(settings.applicationDir.toUnixyPath(), appDir);
  EXPECT_EQ(currentDirectory(), appDir);
  EXPECT_EQ(settings.executablePath.toUnixyPath(), root() + "/bin/launcher-bootstrap");
  EXPECT_EQ(settings.workDir.toUnixyPath(), environment.dataFolder());
  EXPECT_EQ(settings.launcherComponentDir.toUnixyPath(), environment.dataFolder() + "/launcher");
  EXPECT_EQ(settings.runtimeDir.toUnixyPath(), environment.dataFolder() + "/runtime/jre-x64");
  EXPECT_EQ(settings.tmpDir.toUnixyPath(), root() + "/tmp/StonewickLauncher");
  EXPECT_FALSE(settings.lockDir.has_value());
  EXPECT_TRUE(settings.is64Bit);
  EXPECT_EQ(settings.runtimeName, "jre-x64");
  EXPECT_EQ(settings.launcherJarName, "launcher.jar");
  EXPECT_EQ(settings.javaMainClass, BootstrapBuildConfig.javaMainClass);
  EXPECT_EQ(settings.updateBehaviour, UpdateBehaviour::Normal);
  EXPECT_TRUE(settings.checkValidStartDirectory()) << settings.startDirectoryError;
  EXPECT_TRUE(settings.checkValidApplicationDirectory()) << settings.applicationDirectoryError;
  EXPECT_EQ(Settings::getAppDataFolder().toUnixyPath(), environment.dataFolder());
  EXPECT_EQ(Settings::getApplicationName(), "Stonewick Launcher");

  EXPECT_TRUE(isDirectory(settings.tmpDir));
  EXPECT_TRUE(isDirectory(settings.workDir));
  EXPECT_TRUE(isDirectory(settings.launcherComponentDir));
  EXPECT_FALSE(std::filesystem::exists(settings.runtimeDir.toUnixyPath())) << "no option or step creates it";

  // The version entry is appended to the caller's list, which the settings keep referring to.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[5], kVersionOption);
  EXPECT_EQ(args[6], BootstrapBuildConfig.version);
  EXPECT_EQ(&settings.arguments, &args);
}

TEST_F(SettingsTest, OptionTable) {
  // Expected paths: nullopt is the default; "{root}" is the test folder.
  struct Case {
    char const* name;
    Args options;
    std::optional<std::string> workDir;
    std::optional<std::string> tmpDir;
    std::optional<std::string> lockDir;  // nullopt: absent
    std::optional<std::string> launcherComponentDir;
    UpdateBehaviour behaviour;
  } const cases[] = {
      {"no options", {}, {}, {}, {}, {}, UpdateBehaviour::Normal},
      {"name compared ignoring case, value after =",
       {"--WORKDIR={root}/a/b"},
       "{root}/a/b",
       {},
       {},
       {},
       UpdateBehaviour::Normal},
      {"only the prefix is compared, value is the next entry",
       {"--workDirectory", "{root}/w"},
       "{root}/w",
       {},
       {},
       {},
       UpdateBehaviour::Normal},
      {"empty value after = takes the default", {"--workDir="}, {}, {}, {}, {}, UpdateBehaviour::Normal},
      {"value is everything after the first =",
       {"--tmpDir={root}/t=1"},
       {},
       "{root}/t=1",
       {},
       {},
       UpdateBehaviour::Normal},
      {"last command-line option takes the appended version entry",
       {"--tmpDir"},
       {},
       kVersionOption,
       {},
       {},
       UpdateBehaviour::Normal},
      {"a later occurrence replaces an earlier one",
       {"--workDir={root}/x", "--workDir={root}/y"},
       "{root}/y",
       {},
       {},
       {},
       UpdateBehaviour::Normal},
      {"lock directory", {"--lockDir", "{root}/lock"}, {}, {}, "{root}/lock", {}, UpdateBehaviour::Normal},
      {"bare word is no option", {"workDir", "{root}/x"}, {}, {}, {}, {}, UpdateBehaviour::Normal},
      {"skipUpdate then repair", {"--skipUpdate", "--repair"}, {}, {}, {}, {}, UpdateBehaviour::Skip},
      {"repair then skipUpdate", {"--repair", "--skipUpdate"}, {}, {}, {}, {}, UpdateBehaviour::Skip},
      {"repair alone", {"--repair"}, {}, {}, {}, {}, UpdateBehaviour::Force},
      {"repair in other letter case and longer", {"--RePairAll"}, {}, {}, {}, {}, UpdateBehaviour::Force},
      {"launcherComponentDir with a folder disables updates",
       {"--launcherComponentDir", "{root}/lc"},
       {},
       {},
       {},
       "{root}/lc",
       UpdateBehaviour::Skip},
      {"launcherComponentDir as last option takes the version entry",
       {"--launcherComponentDir"},
       {},
       {},
       {},
       kVersionOption,
       UpdateBehaviour::Skip},
      {"launcherComponentDir= keeps the default folder but disables updates",
       {"--launcherComponentDir="},
       {},
       {},
       {},
       {},
       UpdateBehaviour::Skip},
      {"repair does not undo launcherComponentDir",
       {"--launcherComponentDir={root}/lc", "--repair"},
       {},
       {},
       {},
       "{root}/lc",
       UpdateBehaviour::Skip},
      {"a value that looks like an option is also an option",
       {"--tmpDir", "--repair"},
       {},
       "--repair",
       {},
       {},
       UpdateBehaviour::Force},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Args args = argumentsWith(c.options);
    Settings const settings(fs, args);
    std::string const workDir = c.workDir ? expand(*c.workDir) : environment.dataFolder();
    EXPECT_EQ(settings.workDir.toUnixyPath(), workDir);
    EXPECT_EQ(settings.tmpDir.toUnixyPath(), c.tmpDir ? expand(*c.tmpDir) : root() + "/tmp/StonewickLauncher");
    EXPECT_EQ(settings.lockDir.has_value(), c.lockDir.has_value());
    if (settings.lockDir && c.lockDir) {
      EXPECT_EQ(settings.lockDir->toUnixyPath(), expand(*c.lockDir));
    }
    EXPECT_EQ(settings.launcherComponentDir.toUnixyPath(),
              c.launcherComponentDir ? expand(*c.launcherComponentDir) : workDir + "/launcher");
    EXPECT_EQ(settings.runtimeDir.toUnixyPath(), workDir + "/runtime/jre-x64");
    EXPECT_EQ(static_cast<int>(settings.updateBehaviour), static_cast<int>(c.behaviour));
    EXPECT_EQ(args.size(), argumentsWith(c.options).size() + 2);
    EXPECT_EQ(args.back(), BootstrapBuildConfig.version);
  }
}

TEST_F(SettingsTest, ParseCommandLineArgumentTakesTheTextAfterTheFirstEqualsOrTheNextEntry) {
  Args args{"program", "--a=x=y", "--b", "next", "--c="};
  Settings const settings(fs, args);  // appends the version entry after "--c="
  struct Case {
    std::size_t index;
    std::optional<std::string> value;
  } const cases[] = {
      {1, "x=y"}, {2, "next"}, {3, "--c="}, {4, ""}, {5, BootstrapBuildConfig.version}, {6, std::nullopt},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(settings.parseCommandLineArgument(args.cbegin() + static_cast<long>(c.index)), c.value)
        << "entry " << c.index << " " << args[c.index];
  }
}

TEST_F(SettingsTest, UnusableDirectoriesAreKeptAsMessages) {
  testing_support::writeFile(root() + "/file", "not a folder");
  struct Case {
    char const* name;
    std::string startupPath;
    std::string workDir;
    std::string applicationError;
    std::string startError;
  } const cases[] = {
      {"application directory missing", "{root}/bundle/missing", "{root}/work",
       "Cannot access application directory \"{root}/bundle/missing\". Error message: No such file or directory", ""},
      {"work directory is a file", "{root}/bundle/Contents", "{root}/file", "",
       "Cannot start Stonewick in \"{root}/file\": the specified path is not a valid directory. Error message: \"Not "
       "a directory\""},
      {"work directory below a file", "{root}/bundle/Contents", "{root}/file/sub", "",
       "Cannot start Stonewick in \"{root}/file/sub\": the specified path is not a valid directory. Error message: "
       "\"Not a directory\""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Args args{"program", "--nativeStartupPath", expand(c.startupPath), "--workDir", expand(c.workDir)};
    Settings const settings(fs, args);
    EXPECT_EQ(settings.applicationDirectoryError, expand(c.applicationError));
    EXPECT_EQ(settings.startDirectoryError, expand(c.startError));
    EXPECT_EQ(settings.checkValidApplicationDirectory(), c.applicationError.empty());
    EXPECT_EQ(settings.checkValidStartDirectory(), c.startError.empty());
  }
}

TEST_F(SettingsTest, FoldersInsideTheBundleAreRefusedAndNothingIsCreated) {
  // The application directory is {root}/bundle/Contents, so the bundle is {root}/bundle.
  struct Case {
    char const* name;
    Args options;
    std::optional<std::string> dataHome;  // XDG_DATA_HOME; nullopt: the test's
    bool refused;
  } const cases[] = {
      {"defaults", {}, std::nullopt, false},
      {"relative work folder, taken from the application directory", {"--workDir", "gamedata"}, std::nullopt, true},
      {"work folder climbing out of the bundle", {"--workDir", "../../work"}, std::nullopt, false},
      {"absolute work folder in the bundle", {"--workDir", "{root}/bundle/data"}, std::nullopt, true},
      {"the bundle itself as work folder", {"--workDir", "{root}/bundle"}, std::nullopt, true},
      {"relative temporary folder", {"--tmpDir", "tmp"}, std::nullopt, true},
      {"data folder in the bundle", {}, "{root}/bundle/Contents/share", true},
      {"a sibling of the bundle whose name starts the same", {"--workDir", "{root}/bundle-data"}, std::nullopt, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root() + "/bundle");
    std::filesystem::create_directories(appDir);
    app_testing::ScopedEnv env;
    if (c.dataHome) env.set("XDG_DATA_HOME", expand(*c.dataHome));
    Args args = argumentsWith(c.options);
    Settings const settings(fs, args);
    EXPECT_EQ(settings.checkSafeDirectories(), !c.refused) << settings.unsafeDirectoryError;
    if (!c.refused) continue;
    EXPECT_TRUE(settings.unsafeDirectoryError.starts_with("Cannot start Stonewick in \""))
        << settings.unsafeDirectoryError;
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(root() + "/bundle"),
                            std::filesystem::recursive_directory_iterator()),
              1)
        << "only the application directory is there";
  }
}

TEST_F(SettingsTest, JavaArgumentsStartAtTheFirstOptionAndLeaveOutTheUpdateOptions) {
  struct Case {
    char const* name;
    Args args;
    Args expected;  // before the appended version entry
  } const cases[] = {
      {"bare words before the first option are dropped", {"program", "foo", "--a", "--repair", "x"}, {"--a", "x"}},
      {"work directory option", {"program", "--workDir", "{root}/w"}, {"--workDir", "{root}/w"}},
      {"no arguments", {"program"}, {}},
      {"only exact update options are removed",
       {"program", "--skipUpdate", "--SkipUpdate", "--repair=1", "-x", "--repair"},
       {"--SkipUpdate", "--repair=1", "-x"}},
      {"single dash does not start the list", {"program", "-single", "bare", "--first", "bare2"}, {"--first", "bare2"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Args args;
    for (auto const& entry : c.args) args.push_back(expand(entry));
    Settings const settings(fs, args);
    Args expected;
    for (auto const& entry : c.expected) expected.push_back(expand(entry));
    expected.push_back(kVersionOption);
    expected.push_back(BootstrapBuildConfig.version);
    EXPECT_EQ(settings.getJavaArguments(), expected);
  }
}

TEST_F(SettingsTest, LocaleComesFromTheConfigurationFileThenTheSystemThenEnglish) {
  std::string const german = "Die Netzwerkbibliothek konnte nicht initialisiert werden.";
  std::string const french = "Impossible d’initialiser la bibliothèque réseau.";
  std::string const english = "Unable to initialize the network library.";
  struct Case {
    char const* name;
    std::optional<std::string> file;      // launcher_settings.json
    std::optional<std::string> language;  // $LANGUAGE
    std::string const& expected;
  } const cases[] = {
      {"locale entry", R"({"locale": "de-DE", "other": [1]})", "fr_FR.UTF-8", german},
      {"locale entry is a number", R"({"locale": 5})", "fr_FR.UTF-8", french},
      {"comment in the file", "{\"locale\": \"de-DE\"} // comment", "fr_FR.UTF-8", french},
      {"text after the closing brace", R"({"locale": "de-DE"} x)", "fr_FR.UTF-8", french},
      {"duplicate key", R"({"locale": "de-DE", "locale": "de-DE"})", "fr_FR.UTF-8", french},
      {"root is an array", R"(["locale", "de-DE"])", "fr_FR.UTF-8", french},
      {"no file", std::nullopt, "fr_FR.UTF-8", french},
      {"no file and no system language", std::nullopt, std::nullopt, english},
      {"unusable file and no system language", R"({"locale": null})", std::nullopt, english},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const workDir = root() + "/work-" + std::to_string(&c - cases);
    std::filesystem::create_directories(workDir);
    if (c.file) testing_support::writeFile(workDir + "/launcher_settings.json", *c.file);
    app_testing::ScopedEnv env;
    env.set("LANGUAGE", c.language);
    Args args = argumentsWith({"--workDir", workDir});
    Settings const settings(fs, args);
    EXPECT_EQ(settings.messageNetworkLibrary, c.expected);
  }
}

TEST_F(SettingsTest, EveryMessageIsLookedUpUnderItsKey) {
  std::filesystem::create_directories(root() + "/work");
  testing_support::writeFile(root() + "/work/launcher_settings.json", R"({"locale": "de-DE"})");
  Args args = argumentsWith({"--workDir={root}/work"});
  Settings const settings(fs, args);
  EXPECT_EQ(settings.messageUpdateNativeLauncher, "Der native Stonewick-Launcher konnte nicht aktualisiert werden.");
  EXPECT_EQ(settings.messageUpdateJavaLauncher, "Der Stonewick-Spiel-Launcher konnte nicht aktualisiert werden.");
  EXPECT_EQ(settings.messageUpdateRuntime, "Die Stonewick-Laufzeitumgebung konnte nicht aktualisiert werden.");
  EXPECT_EQ(settings.messageStartRuntime,
            "Die Stonewick-Laufzeitumgebung konnte nicht gestartet werden. Die Ursache ist höchstwahrscheinlich eine "
            "Beschädigung der Dateien. Bitte installiere Stonewick neu.");
  EXPECT_EQ(settings.messageStartFromDmg,
            "Stonewick konnte nicht gestartet werden. Wenn du es aus einem DMG-Abbild ausführst, ziehe es bitte in den "
            "Ordner „Programme“ und versuche es erneut.");
  EXPECT_EQ(settings.messageNetworkLibrary, "Die Netzwerkbibliothek konnte nicht initialisiert werden.");
  EXPECT_EQ(settings.messageWindowTitle, "Stonewick Launcher");
}

TEST(LoadSettings, ReadsStrictJsonAndLogsWhyItCannot) {
  testing_support::TempDir folder;
  struct Case {
    char const* name;
    // nullopt: no file; "<dir>", "<pipe>", "<huge>": a folder, a named pipe, a sparse 100 GB file
    std::optional<std::string> content;
    bool ok;
    std::string errorPrefix;  // the message of the Error line; empty: no Error line
  } const cases[] = {
      {"valid object", R"({"locale": "x", "channel": 1})", true, ""},
      {"valid array", R"([1, 2])", true, ""},
      {"missing file", std::nullopt, false, "Failed to determine configuration file size: No such file or directory"},
      {"a folder", "<dir>", false,
       "Failed to determine configuration file size: Invalid argument (/.../launcher_settings.json)"},
      {"a named pipe, never waited on", "<pipe>", false,
       "Failed to determine configuration file size: Invalid argument (/.../launcher_settings.json)"},
      {"a sparse 100 GB file", "<huge>", false,
       "Failed to determine configuration file size: File too large (/.../launcher_settings.json)"},
      {"comment", "{} // x", false, "Failed to parse configuration file: "},
      {"trailing text", "{} x", false, "Failed to parse configuration file: "},
      {"duplicate key", R"({"a": 1, "a": 2})", false, "Failed to parse configuration file: "},
      {"string at the root", R"("text")", false, "Failed to parse configuration file: "},
      {"empty file", "", false, "Failed to parse configuration file: "},
      {"nested too deeply for the reader", std::string(5000, '['), false,
       "Failed to parse configuration file (RuntimeError): "},
  };
  orvane::filesystem::posix_filesystem fs;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const directory = folder / std::to_string(&c - cases);
    std::filesystem::create_directories(directory);
    std::string const file = directory + "/launcher_settings.json";
    if (c.content == "<dir>")
      std::filesystem::create_directories(file);
    else if (c.content == "<pipe>")
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else if (c.content == "<huge>") {
      testing_support::writeFile(file, "");
      ASSERT_EQ(truncate(file.c_str(), off_t{100} << 30), 0);
    } else if (c.content)
      testing_support::writeFile(file, *c.content);

    app_testing::CapturedLog log;
    Json::Value out;
    EXPECT_EQ(settings::loadSettings(fs, path::fromUnixyPath(directory), out), c.ok);
    auto const lines = log.lines();
    std::size_t errors = 0;
    for (auto const& line : lines) {
      if (!line.starts_with("[Error: ")) continue;
      ++errors;
      auto const message = line.substr(line.find("] ") + 2);
      EXPECT_TRUE(message.starts_with(c.errorPrefix)) << line;
      EXPECT_NE(line.find(" settings("), std::string::npos) << "source of the line: " << line;
    }
    EXPECT_EQ(errors, c.errorPrefix.empty() ? 0u : 1u);
    if (c.ok) {
      EXPECT_FALSE(out.isNull());
    }
  }
}

}  // namespace
