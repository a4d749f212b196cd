/*
 * Runs small shell scripts from temporary folders through waitForProgram and startProgramDetached,
 * then checks the result and the files the scripts leave behind. waitForProgram has three outcomes
 * here: a status with a clear error code, no status with an errno value when the start failed, and
 * no status with a clear error code when a signal ended the program. Scripts that report something
 * get a folder through the OUT variable or an argument, and their files are read only after they
 * have ended.
 */
#include "application/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using orvane::filesystem::path;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

path unixy(std::string const& text) { return path::fromUnixyPath(text); }

// A shell script at `file`, executable.
void writeScript(std::string const& file, std::string const& body) {
  writeFile(file, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(file.c_str(), 0755), 0);
}

struct StatusCase {
  char const* body;
  int status;
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, IsTheProgramsOwn) {
  TempDir dir;
  writeScript(dir / "program", GetParam().body);
  std::error_code ec;
  std::optional<int> const status = waitForProgram(unixy(dir / "program"), {}, unixy(dir.path()), ec);
  ASSERT_TRUE(status.has_value()) << ec.message();
  EXPECT_EQ(*status, GetParam().status);
  EXPECT_FALSE(ec);
}

// 0 and 255 are the ends of the eight bits a normal exit can report; 255 would come back as -1 if
// it were handled as a signed byte.
INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatus,
                         ::testing::Values(StatusCase{"exit 0\n", 0}, StatusCase{"exit 1\n", 1},
                                           StatusCase{"exit 42\n", 42}, StatusCase{"exit 255\n", 255}),
                         [](auto const& info) { return "status_" + std::to_string(info.param.status); });

TEST(WaitForProgram, PassesTheArgumentsUnchangedAndRunsInTheDirectory) {
  TempDir dir;
  TempDir work;
  writeScript(dir / "program",
              "pwd -P > \"$OUT/pwd\"\n"
              "echo \"$0\" > \"$OUT/args\"\n"
              "for a in \"$@\"; do echo \"[$a]\" >> \"$OUT/args\"; done\n");
  setenv("OUT", dir.path().c_str(), 1);
  // A blank, an empty string and an equals sign would not survive joining the arguments into one
  // command line; the empty one must arrive as a line of its own, "[]".
  std::vector<std::string> const arguments{"--nativePath", "/a b/c", "", "--x=y", "--launcherui"};
  std::error_code ec;
  std::optional<int> const status = waitForProgram(unixy(dir / "program"), arguments, unixy(work.path()), ec);
  unsetenv("OUT");
  ASSERT_EQ(status, std::optional<int>(0)) << ec.message();
  char resolved[4096];
  // The script prints its folder with links resolved, so the expected path has to be resolved too
  // before the two can be compared.
  ASSERT_NE(realpath(work.path().c_str(), resolved), nullptr);
  EXPECT_EQ(readFile(dir / "pwd"), std::string(resolved) + "\n");
  EXPECT_EQ(readFile(dir / "args"), dir / "program\n[--nativePath]\n[/a b/c]\n[]\n[--x=y]\n[--launcherui]\n");
}

struct StartFailureCase {
  char const* name;
  int expected;  // errno
};

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, IsReportedWithTheReason) {
  TempDir dir;
  writeScript(dir / "program", "exit 0\n");
  writeFile(dir / "plain", "#!/bin/sh\nexit 0\n");  // not executable
  path program = unixy(dir / "program");
  path directory = unixy(dir.path());
  std::string const name = GetParam().name;
  if (name == "missing program") program = unixy(dir / "nothing-here");
  if (name == "missing directory") directory = unixy(dir / "no-such-folder");
  // No execute bit at all: refused for root too.
  if (name == "not executable") program = unixy(dir / "plain");
  std::error_code ec;
  std::optional<int> const status = waitForProgram(program, {}, directory, ec);
  EXPECT_FALSE(status.has_value());
  // Error codes compare by value and category, so ENOENT in another category would fail here.
  EXPECT_EQ(ec, std::error_code(GetParam().expected, std::generic_category())) << ec.message();
}

INSTANTIATE_TEST_SUITE_P(Reasons, StartFailure,
                         ::testing::Values(StartFailureCase{"missing program", ENOENT},
                                           StartFailureCase{"missing directory", ENOENT},
                                           StartFailureCase{"not executable", EACCES}),
                         [](auto const& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

TEST(WaitForProgram, AProgramEndedByASignalHasNoStatus) {
  TempDir dir;
  // The lines after the kill run only if the signal did not end the shell; the program would then
  // return 0 and the test would fail.
  writeScript(dir / "program", "kill -TERM $$\nsleep 5\nexit 0\n");
  std::error_code ec;
  EXPECT_FALSE(waitForProgram(unixy(dir / "program"), {}, unixy(dir.path()), ec).has_value());
  EXPECT_FALSE(ec);
}

TEST(WaitForProgram, CtrlCWhileWaitingReachesOnlyTheProgram) {
  TempDir dir;
  // The program interrupts its parent (this test) as Ctrl-C on a terminal would interrupt the
  // whole foreground group, then reports how its own SIGINT is handled.
  writeScript(dir / "program",
              "kill -INT $PPID\n"
              "grep SigIgn /proc/$$/status > \"$OUT/ignored\"\n"
              "exit 7\n");
  setenv("OUT", dir.path().c_str(), 1);
  std::error_code ec;
  // The script's SIGINT hits this process during the call. Under the default disposition it would
  // end the test, so getting 7 back shows that the wait withstood it.
  std::optional<int> const status = waitForProgram(unixy(dir / "program"), {}, unixy(dir.path()), ec);
  unsetenv("OUT");
  EXPECT_EQ(status, std::optional<int>(7)) << ec.message();
  // Bit 2 (SIGINT, value 2) and bit 3 (SIGQUIT) of the child's ignored mask are clear.
  std::string const line = readFile(dir / "ignored");
  // Signal n sits at bit n-1 of the hexadecimal mask, so the two tested bits are 0x2 and 0x4.
  // Ignored signals stay ignored across exec, which is why a parent ignoring them while it waits
  // could pass that on to the program.
  unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1))), 0ull) << line;
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the test's own disposition is restored";
}

TEST(StartProgramDetached, StartsInASessionOfItsOwnWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "gate").c_str(), 0600), 0);
  // The program records its session and process ids, then waits for the test to open the gate,
  // so it is certainly still running when startProgramDetached has returned.
  writeScript(dir / "program",
              "read -r line < \"$1/gate\"\n"
              "cut -d' ' -f1,6 /proc/$$/stat > \"$1/ids.tmp\"\n"
              "mv \"$1/ids.tmp\" \"$1/ids\"\n");
  std::error_code ec;
  ASSERT_TRUE(startProgramDetached(unixy(dir / "program"), {dir.path()}, ec)) << ec.message();
  EXPECT_FALSE(ec);
  {
    // Opening a FIFO for writing blocks until a reader has it open, so the test and the script
    // meet here.
    std::ofstream gate(dir / "gate");
    gate << "go\n";
  }
  // The program is this process's child; waiting for it here is the test's doing.
  int status = 0;
  // Takes whichever child ends first, so the test relies on having no other child left to wait
  // for.
  pid_t const child = wait(&status);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Fields 1 and 6 of the stat line are the process and session ids. Field 2 is the program's
  // name, so counting fields by blanks works only while that name has none.
  std::istringstream ids(readFile(dir / "ids"));
  pid_t pid = 0;
  pid_t session = 0;
  ids >> pid >> session;
  EXPECT_EQ(pid, child);
  EXPECT_EQ(session, child) << "the program leads a new session";
  EXPECT_NE(session, getsid(0));
}

TEST(StartProgramDetached, AMissingProgramIsAFailure) {
  TempDir dir;
  std::error_code ec;
  EXPECT_FALSE(startProgramDetached(unixy(dir / "nothing-here"), {}, ec));
  // The reason has to be known when the call returns, although it does not wait for the program.
  EXPECT_EQ(ec, std::error_code(ENOENT, std::generic_category()));
}

}  // namespace
