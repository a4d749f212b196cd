#include "application/tasks/start_jar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/build_config.h"
#include "application/proxy_information.h"
#include "application/tasks/launch_application.h"
#include "application/utils/settings_fixture.h"
#include "support/temp_dir.h"

namespace {

using orvane::filesystem::path;
using Args = std::vector<std::string>;

// A program standing in for java: writes its working directory, the path it was started as and
// each argument, each followed by a NUL byte, to `record` (complete once renamed into place).
void writeRecordingProgram(std::string const& program, std::string const& record) {
  std::filesystem::create_directories(std::filesystem::path(program).parent_path());
  testing_support::writeFile(program,
                             "#!/bin/sh\n"
                             "out='" +
                                 record +
                                 "'\n"
                                 "pwd -P | tr -d '\\n' > \"$out.tmp\"\n"
                                 "printf '\\0%s\\0' \"$0\" >> \"$out.tmp\"\n"
                                 "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\n"
                                 "mv \"$out.tmp\" \"$out\"\n");
  ::chmod(program.c_str(), 0755);
}

// The working directory and the arguments a recording program received.
Args readRecording(std::string const& record) {
  std::string const content = testing_support::readFile(record);
  Args entries;
  std::size_t start = 0;
  // Each NUL closes an entry, so "a b", NUL, NUL yields "a b" and then an empty text. Empty
  // arguments therefore survive, and anything after the last NUL would be dropped.
  for (std::size_t end = content.find('\0'); end != std::string::npos; end = content.find('\0', start)) {
    entries.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

class JavaStartTest : public app_testing::SettingsTest {};

TEST_F(JavaStartTest, CommandLineTable) {
  Settings const& s = settingsWith({"--repair", "x"});
  std::string const jar = workDir() + "/launcher/launcher.jar";
  Args const head{"-cp", jar, BootstrapBuildConfig.javaMainClass};
  Args const tail{"--nativeStartupPath",     root() + "/bundle/Contents", "--workDir", workDir(), "x",
                  "--nativeLauncherVersion", BootstrapBuildConfig.version};
  auto proxy = [](std::string host, std::string port) {
    ProxyConfig config;
    config.proxyHost = std::move(host);
    config.proxyPort = std::move(port);
    return config;
  };
  struct Case {
    char const* name;
    std::string os;
    ProxyConfig proxy;
    Args middle;
  } const cases[] = {
      {"plain", "Linux 6.1.0-18-amd64", {}, {}},
      {"Windows 10", "Windows 10 Pro 22H2", {}, {"--winTen"}},
      {"Windows 11 is not Windows 10", "Windows 11 Pro", {}, {}},
      {"proxy host without a port", "Linux 6.1", proxy("proxy.local", ""), {}},
      {"proxy port without a host", "Linux 6.1", proxy("", "8080"), {}},
      {"proxy", "Linux 6.1", proxy("proxy.local", "8080"), {"--proxyHost", "proxy.local", "--proxyPort", "8080"}},
      {"Windows 10 comes before the proxy",
       "Windows 10",
       proxy("p", "1"),
       {"--winTen", "--proxyHost", "p", "--proxyPort", "1"}},
  };
  for (auto const& c : cases) {
    Args expected = head;
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(javaCommandLine(s, c.os, c.proxy), expected) << c.name;
  }
}

TEST_F(JavaStartTest, StartJarRunsTheRuntimesJavaInTheWorkDirectoryAndWaits) {
  Settings& s = settingsWith({"--skipUpdate", "--own=1"});
  std::string const java = s.runtimeDir.toUnixyPath() + "/jre.bundle/Contents/Home/bin/java";
  std::string const record = root() + "/java-record";
  writeRecordingProgram(java, record);
  app_testing::CapturedLog log;

  ASSERT_TRUE(StartJar(s));

  // Waited for: the record is complete as soon as the call returns.
  Args expected{std::filesystem::canonical(workDir()).string(),
                java,
                "-cp",
                workDir() + "/launcher/launcher.jar",
                BootstrapBuildConfig.javaMainClass,
                "--nativeStartupPath",
                root() + "/bundle/Contents",
                "--workDir",
                workDir(),
                "--own=1",
                "--nativeLauncherVersion",
                BootstrapBuildConfig.version};
  EXPECT_EQ(readRecording(record), expected);
  bool directoryLogged = false, fileLogged = false;
  for (auto const& line : log.lines()) {
    directoryLogged = directoryLogged || line.find("] Launch directory ") != std::string::npos;
    fileLogged = fileLogged || line.find("] Launch file: ") != std::string::npos;
  }
  EXPECT_TRUE(directoryLogged && fileLogged);
}

TEST_F(JavaStartTest, StartJarFailsWithoutARuntime) {
  Settings& s = settingsWith({});
  app_testing::CapturedLog log;
  EXPECT_FALSE(StartJar(s));
}

TEST(LaunchApplication, ReportsWhetherTheProgramStarted) {
  testing_support::TempDir folder;
  std::string const record = folder / "record";
  // The blank in the folder name shows that the program path is used in one piece and not split
  // into words.
  std::string const program = folder / "bin dir/recorder";
  writeRecordingProgram(program, record);
  testing_support::writeFile(folder / "not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod((folder / "not-executable").c_str(), 0644);
  std::filesystem::create_directories(folder / "work");
  struct Case {
    char const* name;
    std::string program;
    std::string directory;
    bool started;
  } const cases[] = {
      {"recorder in a folder", program, folder / "work", true},
      {"missing program", folder / "missing", folder / "work", false},
      // Even for root, a file without any execute bit cannot be run.
      {"not executable", folder / "not-executable", folder / "work", false},
      {"a folder", folder / "work", folder / "work", false},
      {"missing working directory", program, folder / "no-such-folder", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves a record behind, which would make the later rows look as if their
    // program had run.
    std::filesystem::remove(record);
    app_testing::CapturedLog log;
    // The arguments are ones that careless quoting would damage: one with a blank, an empty one
    // and one outside ASCII.
    EXPECT_EQ(launchApplication(path::fromUnixyPath(c.program), {"a b", "", "ü"}, c.directory, true), c.started);
    EXPECT_EQ(std::filesystem::exists(record), c.started);
    bool errorLogged = false;
    for (auto const& line : log.lines()) errorLogged = errorLogged || line.starts_with("[Error: ");
    // A failed start logs at least one Error line, a successful one none.
    EXPECT_EQ(errorLogged, !c.started);
    if (c.started) {
      // The extra parentheses keep the commas inside the braces from being read as separate macro
      // arguments.
      EXPECT_EQ(readRecording(record),
                (Args{std::filesystem::canonical(folder / "work").string(), c.program, "a b", "", "ü"}));
    }
  }
}

TEST(LaunchApplication, WithoutADirectoryTheChildKeepsTheCallersOne) {
  testing_support::TempDir folder;
  std::string const record = folder / "record";
  writeRecordingProgram(folder / "recorder", record);
  char buffer[PATH_MAX];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  ASSERT_TRUE(launchApplication(path::fromUnixyPath(folder / "recorder"), {}, "", true));
  // An empty directory text leaves the child in the directory this process is in. With no
  // arguments given, the program's own path is the last entry.
  EXPECT_EQ(readRecording(record), (Args{std::filesystem::canonical(buffer).string(), folder / "recorder"}));
}

}  // namespace
