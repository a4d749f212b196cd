/*
 * Checks how the program finds its own executable, the bundle around it and its application
 * folder. Option handling is tested in this process by passing argument lists straight to the
 * functions. Folder layouts need a program that really runs from the place in question, so those
 * tests copy the probe program into a temporary tree, run it there and compare the paths it
 * prints. Expected paths are built from real paths, because the answers have symbolic links
 * resolved.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "run_process.h"
#include "support/temp_dir.h"

namespace {

using orvane::platform::getApplicationDir;
using orvane::platform::getApplicationExecutableName;
using Args = std::vector<std::string>;

// With a null buffer realpath allocates the result with malloc, so the owner releases it with
// std::free. A file that does not exist gives an empty string.
std::string resolved(std::string const& file) {
  std::unique_ptr<char, decltype(&std::free)> const real(realpath(file.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// This test program's own file, found independently of the code under test.
std::string thisExecutable() {
  char const* binaryDir = std::getenv("STONEWICK_TEST_BINARY_DIR");
  // The tail must match where the build puts this test program. If no such file is there, the
  // result is empty and the callers skip, as they do when the variable is unset.
  return binaryDir ? resolved(std::string(binaryDir) + "/tests/common/platform/platform_tests") : std::string();
}

// The option counts only as a separate entry, spelled exactly, with another entry after it;
// otherwise the answer is the running executable.
TEST(ApplicationExecutableName, UsesTheNativeExecutableOptionWhenItHasAValue) {
  std::string const running = thisExecutable();
  if (running.empty()) GTEST_SKIP() << "STONEWICK_TEST_BINARY_DIR is not set (run through ctest)";
  struct Case {
    char const* name;
    Args args;
    std::string expected;
  } const cases[] = {
      {"option with value", {"prog", "--nativeExecutable", "/x/y"}, "/x/y"},
      {"option in the middle", {"prog", "--a", "--nativeExecutable", "/b/c", "--d"}, "/b/c"},
      {"first occurrence wins", {"prog", "--nativeExecutable", "/1", "--nativeExecutable", "/2"}, "/1"},
      {"option as the last entry", {"prog", "--nativeExecutable"}, running},
      {"equals form not recognised", {"prog", "--nativeExecutable=/x/y"}, running},
      {"case matters", {"prog", "--nativeexecutable", "/x/y"}, running},
      {"no arguments", {}, running},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(getApplicationExecutableName(c.args).toUnixyPath(), c.expected) << c.name;
  }
}

TEST(ApplicationDir, UsesTheNativeStartupPathOptionWhenItHasAValue) {
  std::string const running = thisExecutable();
  if (running.empty()) GTEST_SKIP() << "STONEWICK_TEST_BINARY_DIR is not set (run through ctest)";
  // The fallback is the bundle path plus /Contents, and outside a bundle the bundle is the
  // executable's folder. For .../platform/platform_tests that gives .../platform/Contents, a
  // folder that need not exist.
  std::string const beside = std::filesystem::path(running).parent_path().string() + "/Contents";
  struct Case {
    char const* name;
    Args args;
    std::string expected;
  } const cases[] = {
      {"option with value", {"prog", "--nativeStartupPath", "/x"}, "/x"},
      {"equals form not recognised", {"prog", "--nativeStartupPath=/x"}, beside},
      {"option as the last entry", {"prog", "--nativeStartupPath"}, beside},
      {"other option only", {"prog", "--nativeExecutable", "/x/y"}, beside},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(getApplicationDir(c.args).toUnixyPath(), c.expected) << c.name;
  }
}

// Copies the probe program to `target` (creating its folders) as an executable file.
void installProbe(std::string const& target) {
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  // copy_file throws if the target exists, so each call needs a new path. A real copy is needed
  // because a link would be resolved back to the original file.
  std::filesystem::copy_file(PLATFORM_PROBE, target);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
}

// Paths printed by the probe; a field stays empty when its line is absent.
struct ProbeAnswer {
  std::string executable;
  std::string bundle;
  std::string application;
};

// The checks in here are EXPECT because ASSERT needs a void function. After a failed start the
// returned fields are empty, so the caller's comparisons fail too.
ProbeAnswer askProbe(std::string const& program, Args const& args, testing_support::TempDir const& scratch) {
  Args all{"paths"};
  all.insert(all.end(), args.begin(), args.end());
  auto const result = platform_test::runProcess(program, all, scratch);
  EXPECT_TRUE(result.started) << program;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ProbeAnswer answer;
  std::size_t start = 0;
  while (start < result.out.size()) {
    std::size_t const end = result.out.find('\n', start);
    // Without a final newline, end is npos and the oversized length is cut at the end of the text.
    std::string const line = result.out.substr(start, end - start);
    // rfind with position 0 is a prefix test, and 11 is the length of "executable=".
    if (line.rfind("executable=", 0) == 0) answer.executable = line.substr(11);
    if (line.rfind("bundle=", 0) == 0) answer.bundle = line.substr(7);
    if (line.rfind("application=", 0) == 0) answer.application = line.substr(12);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answer;
}

TEST(MainBundle, IsTwoLevelsAboveContentsMacOS) {
  testing_support::TempDir dir;
  std::string const root = resolved(dir.path());
  std::string const bundle = root + "/Stonewick Launcher.app";
  std::string const executable = bundle + "/Contents/MacOS/launcher-bootstrap";
  installProbe(executable);

  ProbeAnswer const answer = askProbe(executable, {}, dir);
  EXPECT_EQ(answer.executable, executable);
  EXPECT_EQ(answer.bundle, bundle);
  EXPECT_EQ(answer.application, bundle + "/Contents");
}

// Only the exact pair Contents/MacOS makes a bundle. The near misses fall back to the executable's
// folder, so the row ending in y/Contents expects y/Contents/Contents as its application folder.
TEST(MainBundle, IsTheExecutablesFolderOutsideABundle) {
  testing_support::TempDir dir;
  std::string const root = resolved(dir.path());
  struct Case {
    char const* name;
    std::string folder;
  } const cases[] = {
      {"plain folder", root + "/plain"},
      {"MacOS without Contents", root + "/x/MacOS"},
      {"Contents without MacOS", root + "/y/Contents"},
      {"lower-case contents", root + "/z/contents/MacOS"},
  };
  for (auto const& c : cases) {
    std::string const executable = c.folder + "/probe";
    installProbe(executable);
    ProbeAnswer const answer = askProbe(executable, {}, dir);
    EXPECT_EQ(answer.executable, executable) << c.name;
    EXPECT_EQ(answer.bundle, c.folder) << c.name;
    EXPECT_EQ(answer.application, c.folder + "/Contents") << c.name;
  }
}

TEST(MainBundle, ResolvesSymbolicLinksToTheRealExecutable) {
  testing_support::TempDir dir;
  std::string const root = resolved(dir.path());
  std::string const bundle = root + "/B.app";
  std::string const executable = bundle + "/Contents/MacOS/launcher-bootstrap";
  installProbe(executable);
  std::string const link = root + "/shortcut";
  ASSERT_EQ(symlink(executable.c_str(), link.c_str()), 0);

  // The probe gets the link's path as argv[0], yet has to report the file inside the bundle.
  ProbeAnswer const answer = askProbe(link, {}, dir);
  EXPECT_EQ(answer.executable, executable);
  EXPECT_EQ(answer.application, bundle + "/Contents");
}

TEST(MainBundle, OptionsOverrideWhatTheExecutableFinds) {
  testing_support::TempDir dir;
  std::string const root = resolved(dir.path());
  std::string const executable = root + "/U.app/Contents/MacOS/nativeUpdater";
  installProbe(executable);

  // The probe hands on everything after "paths", so these options reach the functions under test.
  // The /b paths are never created here: the options are taken as given.
  ProbeAnswer const answer =
      askProbe(executable, {"--nativeExecutable", "/b/launcher-bootstrap", "--nativeStartupPath", "/b/Contents"}, dir);
  EXPECT_EQ(answer.executable, "/b/launcher-bootstrap");
  EXPECT_EQ(answer.application, "/b/Contents");
  EXPECT_EQ(answer.bundle, root + "/U.app");  // the bundle is always the running one
}

TEST(ProcessId, IsThisProcess) { EXPECT_EQ(orvane::platform::getPID(), static_cast<int>(getpid())); }

}  // namespace
