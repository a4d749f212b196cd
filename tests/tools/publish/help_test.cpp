// The help texts of stonewick-publish: every option of every command with a line of meaning,
// an example, exit status 0; a wrong command line still exits with 2.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/publish/run_program.h"

namespace publish_test {
namespace {

// The line of `text` that starts with `start`; empty when there is none.
std::string lineStarting(std::string const& text, std::string const& start) {
  // Only the first match is returned, and without its line break.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 compares the start of the line and nothing else.
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

// What the help of one command must contain. The two leading spaces and the name of the value
// belong to the option text, so a mention inside a sentence does not count.
struct CommandHelp {
  char const* command;
  std::vector<std::string> options;  // as the help line starts: "  --name VALUE"
};

// Written by hand and not read from the program: an option added to the program is tested only
// once it is listed here too.
std::vector<CommandHelp> const kCommands = {
    {"release",
     {"  --service DIR", "  --base-url URL", "  --component NAME", "  --version V", "  --from FOLDER", "  --group N",
      "  --progress P", "  --lzma auto|always|never", "  --channel C", "  --manifest-url URL", "  --force"}},
    {"rollout",
     {"  --service DIR", "  --component NAME", "  --version V", "  --progress P", "  --group N", "  --channel C",
      "  --manifest-url URL"}},
    {"verify", {"  --service DIR", "  --online", "  --manifest-url URL", "  --channel C", "  --ca-file F"}},
};

TEST(PublishHelp, EachCommandListsEveryOptionWithItsMeaningAndAnExample) {
  for (CommandHelp const& command : kCommands) {
    // "release --help" and "help release" are two ways to ask the same thing, and both go through
    // all the checks below.
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{STONEWICK_PUBLISH, command.command, "--help"},
          std::vector<std::string>{STONEWICK_PUBLISH, "help", command.command}}) {
      ProgramResult const help = runProgram(args);
      std::string const shown = ::testing::PrintToString(args);
      EXPECT_EQ(help.exitCode, 0) << shown;
      EXPECT_EQ(help.err, "") << shown;
      // Position 0 means that the usage line comes first, with nothing printed before it.
      EXPECT_EQ(help.out.rfind(std::string("usage: stonewick-publish ") + command.command, 0), 0u) << help.out;
      for (std::string const& option : command.options) {
        // The added space ends the value's name, so "--version V" is not satisfied by a line for
        // "--version VALUE". An option alone on its line, with no space after it, gives an empty
        // string here; find_first_not_of then returns npos, and the second search decides.
        std::string const line = lineStarting(help.out, option + " ");
        // The meaning follows on the same line, or on the next one for a long option.
        bool const explained = line.find_first_not_of(' ', option.size()) != std::string::npos ||
                               help.out.find(option + "\n                          ") != std::string::npos;
        EXPECT_TRUE(explained) << command.command << ": " << option << "\n" << help.out;
      }
      // The example must stand right under its heading and use the command being explained, not
      // another one.
      EXPECT_NE(help.out.find("example:\n  stonewick-publish " + std::string(command.command)), std::string::npos)
          << help.out;
    }
  }
}

// The general help has to carry the usage and options of all commands, whichever of the three
// spellings asks for it.
TEST(PublishHelp, TheProgramsHelpCoversEveryCommand) {
  for (char const* flag : {"--help", "-h", "help"}) {
    ProgramResult const help = runProgram({STONEWICK_PUBLISH, flag});
    EXPECT_EQ(help.exitCode, 0) << flag;
    EXPECT_NE(help.out.find("Exit status: 0 done, 1 failed"), std::string::npos) << help.out;
    for (CommandHelp const& command : kCommands) {
      EXPECT_NE(help.out.find("usage: stonewick-publish " + std::string(command.command)), std::string::npos)
          << flag << ": " << command.command;
      for (std::string const& option : command.options) {
        // A space or a line break must follow, so a longer value name cannot stand in for the
        // listed one.
        bool const listed =
            help.out.find(option + " ") != std::string::npos || help.out.find(option + "\n") != std::string::npos;
        EXPECT_TRUE(listed) << flag << ": " << option;
      }
    }
  }
}

// The option --service is valid for rollout, so --colour is the one at fault. Standard error must
// give the reason, the usage of that command and the way to its help; standard output stays empty
// for callers that read it.
TEST(PublishHelp, AWrongCommandLineShowsTheCommandsUsageAndExitsWithTwo) {
  ProgramResult const wrong = runProgram({STONEWICK_PUBLISH, "rollout", "--service", "s", "--colour"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("rollout takes no option --colour"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("usage: stonewick-publish rollout --service DIR"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("stonewick-publish rollout --help"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.out, "");

  // Options that exist but are used wrongly: a value for a switch, --ca-file without --online, and
  // --online together with --service. The test creates neither "s" nor "ca.pem", because the
  // command line alone must be enough to refuse.
  struct Case {
    std::vector<std::string> args;
    char const* message;
  } const cases[] = {
      {{"verify", "--online=yes"}, "--online takes no value"},
      {{"verify", "--service", "s", "--ca-file", "ca.pem"}, "--ca-file goes with --online"},
      {{"verify", "--online", "--service", "s"}, "it takes no --service"},
  };
  for (Case const& row : cases) {
    std::vector<std::string> args = {STONEWICK_PUBLISH};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProgramResult const result = runProgram(args);
    // Status 2 sets a wrong command line apart from a check that ran and failed, which gives 1.
    EXPECT_EQ(result.exitCode, 2) << row.message;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace publish_test
