#include "application/tasks/start_library.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/build_config.h"
#include "application/credits/credits.h"
#include "application/utils/settings_fixture.h"
#include "common/platform/run_process.h"
#include "core_fixture.h"
#include "support/temp_dir.h"

namespace {

using orvane::filesystem::path;
using LoadStatus = LauncherPlugin::LoadStatus;
using tasks_testing::installCore;
using tasks_testing::readRecord;
using tasks_testing::strings;
using Args = std::vector<std::string>;

// Separates the status from the help in the failure message; its length of 71 must agree with what
// loadFailureMessage writes.
std::string const kRuler(71, '-');
constexpr char kNotPresentHelp[] =
    "If this is your first time running Stonewick, please ensure you are connected to the internet so we can download "
    "updates.";
// The two blanks after the first sentence belong to the expected text. The help for NotLoaded
// further down has one there.
constexpr char kReinstallHelp[] =
    "There's a problem with the Launcher installation.  Please try uninstalling and re-installing the Stonewick "
    "Launcher.";

class StartLibraryTest : public app_testing::SettingsTest {
 protected:
  void SetUp() override {
    // Comes first, because the environment and the folders used below belong to the base fixture.
    SettingsTest::SetUp();
    // The probe's main does the same before it calls StartLibrary. The credits the core receives
    // are compared with getSerializedCredits().
    registerLicenseTypes();
    environment.env.set(launcher_core_fixture::kRecordVariable, recordFile());
  }

  std::string launcherDir() const { return workDir() + "/launcher"; }
  std::string recordFile() const { return root() + "/record.json"; }
};

TEST_F(StartLibraryTest, TheCoreReceivesTheBootstrapsValuesAndRunsLast) {
  Settings& s = settingsWith({"--lockDir", root() + "/lock dir"});
  installCore(CORE_COMPLETE, launcherDir());
  app_testing::CapturedLog log;
  char program[] = "program";
  char option[] = "--own";
  char value[] = "value with blanks";
  char* argv[] = {program, option, value, nullptr};

  EXPECT_TRUE(StartLibrary(fs, s, 3, argv));

  auto const record = readRecord(recordFile());
  EXPECT_EQ(strings(record["calls"]),
            (std::vector<std::string>{"GetABIVersion", "SetLauncherType", "SetLogger", "SetBootstrapVersionInfo",
                                      "SetBootstrapLicenseInfo", "SetUpdateManifestURL", "RunLauncher"}));
  EXPECT_EQ(record["launcherType"], "stonewick");
  EXPECT_EQ(record["version"], BootstrapBuildConfig.version);
  EXPECT_EQ(record["commitHash"], BootstrapBuildConfig.commitHash);
  EXPECT_EQ(record["buildTime"], BootstrapBuildConfig.buildTime);
  EXPECT_EQ(record["credits"], getSerializedCredits());
  EXPECT_EQ(record["manifestUrl"], BootstrapBuildConfig.updateManifestUrl);
  EXPECT_EQ(record["workDir"], std::filesystem::canonical(workDir()).string());
  EXPECT_EQ(record["second"], "");
  EXPECT_EQ(record["lockDir"], root() + "/lock dir");
  EXPECT_EQ(strings(record["argv"]), (std::vector<std::string>{"program", "--own", "value with blanks"}));
  EXPECT_EQ(record["loggerJoined"], true);

  // The core wrote into this process's log through the handle it was given.
  EXPECT_EQ(log.countMessage(launcher_core_fixture::kJoinedLogLine), 1u);
  EXPECT_TRUE(log.has("Info", "Running launcher!"));
  EXPECT_TRUE(log.has("Info", "Logging is open, passing it to Launcher Core."));
  EXPECT_TRUE(log.has("Info", "Launcher ended with 0"));
}

TEST_F(StartLibraryTest, OutcomeForEachCore) {
  struct Case {
    char const* name;
    std::string core;  // "": nothing installed; "<garbage>": not a library
    bool started;
    std::string endLine;  // when started
    LoadStatus status;    // when not started
    std::string help;
  } const cases[] = {
      {"complete", CORE_COMPLETE, true, "Launcher ended with 0", LoadStatus::Loaded, ""},
      {"a non-zero result still counts as started", CORE_EXIT42, true, "Launcher ended with 42", LoadStatus::Loaded,
       ""},
      {"without the optional entry points", CORE_MINIMAL, true, "Launcher ended with 0", LoadStatus::Loaded, ""},
      {"interface version 2", CORE_ABI2, false, "", LoadStatus::LoadErrorABIMismatch, kReinstallHelp},
      {"without RunLauncher", CORE_NO_RUN, false, "", LoadStatus::LoadErrorABIMismatch, kReinstallHelp},
      {"no library in the folder", "", false, "", LoadStatus::LoadErrorNotPresent, kNotPresentHelp},
      {"not a library", "<garbage>", false, "", LoadStatus::LoadErrorNotPresent, kNotPresentHelp},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(workDir());
    std::filesystem::remove(recordFile());
    Settings& s = settingsWith();
    if (c.core == "<garbage>")
      testing_support::writeFile(launcherDir() + "/liblauncher.so", "not an ELF file");
    else if (!c.core.empty())
      installCore(c.core, launcherDir());
    std::string const library = std::filesystem::canonical(launcherDir()).string() + "/liblauncher.so";

    app_testing::CapturedLog log;
    char program[] = "program";
    char* argv[] = {program, nullptr};
    testing::internal::CaptureStderr();
    bool const started = StartLibrary(fs, s, 1, argv);
    std::string const shown = testing::internal::GetCapturedStderr();

    EXPECT_EQ(started, c.started);
    EXPECT_EQ(std::filesystem::exists(recordFile()), c.started);
    if (c.started) {
      EXPECT_TRUE(log.has("Info", c.endLine));
      EXPECT_EQ(shown.find("Couldn't load"), std::string::npos) << shown;
      continue;
    }
    std::string const details = ": " + reflection::toString(c.status) + "\n\n\n" + kRuler + "\n" + c.help;
    // The message box names the library plainly, under the settings' window title.
    std::string const message = "Couldn't load launcher core from " + library + details;
    EXPECT_EQ(loadFailureMessage(path::fromUnixyPath(library), c.status), message);
    EXPECT_NE(shown.find(message), std::string::npos) << shown;
    EXPECT_NE(shown.find(s.messageWindowTitle), std::string::npos) << shown;
    // One Error line with the same text, the path in its sanitized form.
    std::vector<std::string> errors;
    for (auto const& line : log.lines())
      if (line.starts_with("[Error: ")) errors.push_back(line.substr(line.find("] ") + 2));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors.front().starts_with("Couldn't load launcher core from ")) << errors.front();
    EXPECT_TRUE(errors.front().ends_with("liblauncher.so" + details)) << errors.front();
    EXPECT_FALSE(log.has("Info", "Running launcher!"));
  }
}

TEST_F(StartLibraryTest, TheHelpTextFitsTheStatus) {
  path const library = path::fromUnixyPath("/opt/launcher dir/liblauncher.so");
  struct Case {
    LoadStatus status;
    std::string help;
  } const cases[] = {
      {LoadStatus::NotLoaded,
       "There's a problem with the Launcher installation. Please ensure you are connected to the internet so we can "
       "download updates. If that doesn't work, please try uninstalling and re-installing the Stonewick Launcher."},
      {LoadStatus::LoadErrorNotPresent, kNotPresentHelp},
      {LoadStatus::LoadErrorABIMismatch, kReinstallHelp},
      {LoadStatus::LoadErrorBadType, kReinstallHelp},
      {LoadStatus::Loaded, kReinstallHelp},
  };
  for (auto const& c : cases) {
    // A path with a blank is quoted, as the path's stream form writes it.
    EXPECT_EQ(loadFailureMessage(library, c.status),
              "Couldn't load launcher core from '/opt/launcher dir/liblauncher.so': " + reflection::toString(c.status) +
                  "\n\n\n" + kRuler + "\n" + c.help)
        << reflection::toString(c.status);
  }
}

TEST_F(StartLibraryTest, FoldersThatCannotBeResolvedStopBeforeLoading) {
  struct Case {
    char const* name;
    std::string removed;
    std::string message;
  } const cases[] = {
      {"work directory", "", "Could not determine absolute path for GameDataDirectory!"},
      {"launcher folder", "/launcher", "Could not determine absolute path for the core launcher component!"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Settings& s = settingsWith();
    installCore(CORE_COMPLETE, launcherDir());
    std::filesystem::remove_all(workDir() + c.removed);
    app_testing::CapturedLog log;
    char* argv[] = {nullptr};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(StartLibrary(fs, s, 0, argv));
    std::string const shown = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.has("Error", c.message));
    EXPECT_EQ(shown.find("Couldn't load"), std::string::npos) << "no message box";
  }
}

// In a program of its own: the log is only handed over when it was opened, and the core gets
// the process's own arguments.
TEST_F(StartLibraryTest, AProgramPassesItsOwnArgumentsAndItsLogOnlyWhenOpen) {
  installCore(CORE_COMPLETE, launcherDir());
  struct Case {
    char const* name;
    bool openLog;
  } const cases[] = {{"log file open", true}, {"no log file", false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(recordFile());
    std::string const logFile = root() + "/probe_log.txt";
    std::filesystem::remove(logFile);
    app_testing::ScopedEnv env;
    env.set("STONEWICK_PROBE_LOG", c.openLog ? std::optional<std::string>(logFile) : std::nullopt);
    Args const probeArgs{"--nativeStartupPath", root() + "/bundle/Contents", "--workDir", workDir(), "--tmpDir"};
    testing_support::TempDir scratch;
    auto const result = platform_test::runProcess(START_LIBRARY_PROBE, probeArgs, scratch);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.err;

    auto const record = readRecord(recordFile());
    Args expectedArgv{START_LIBRARY_PROBE};
    expectedArgv.insert(expectedArgv.end(), probeArgs.begin(), probeArgs.end());
    EXPECT_EQ(strings(record["argv"]), expectedArgv) << "not the list the settings extended";
    EXPECT_EQ(record["argc"], static_cast<int>(expectedArgv.size()));
    EXPECT_EQ(record["lockDir"], "") << "an empty text without a lock directory, not a null pointer";
    EXPECT_EQ(record["second"], "");
    EXPECT_EQ(record.isMember("loggerJoined"), c.openLog);
    EXPECT_EQ(std::filesystem::exists(logFile), c.openLog);
    if (c.openLog) {
      std::string const written = testing_support::readFile(logFile);
      EXPECT_NE(written.find("] Logging is open, passing it to Launcher Core.\n"), std::string::npos) << written;
      EXPECT_NE(written.find(std::string("] ") + launcher_core_fixture::kJoinedLogLine + "\n"), std::string::npos)
          << written;
      EXPECT_NE(written.find("] Launcher ended with 0\n"), std::string::npos) << written;
    }
  }
}

}  // namespace
