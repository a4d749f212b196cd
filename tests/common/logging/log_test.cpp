/*
 * These tests follow log lines to their destination: held back before an output exists, written to
 * a file, handed to a handler, or delayed by a batch. The log state belongs to the process, so
 * scenarios that need an unused log run logging_test_writer as a child through runWriter, and its
 * output and file are compared. The other tests open a file in this process and end with a
 * discarding handler in place, so that later lines do not go to their file. messagesOf reduces
 * file content to messages for both kinds.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace {

constexpr std::string_view kLogSource = "tests/common/logging/log_test";

using orvane::filesystem::path;
using testing_support::TempDir;

std::vector<std::string> splitLines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The final newline yields no extra element, but an empty line in the middle is kept: "a\n\nb\n"
  // gives three. Empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The messages of the lines of a log file, each checked to carry a well-formed prefix.
std::vector<std::string> messagesOf(std::string const& text) {
  // Debug is left out of the severities on purpose of the comparison: a Debug line in the file
  // shows up as malformed. Such lines are kept with a mark and not dropped, so both a stray and a
  // missing line change the result.
  std::regex const line(
      R"(^\[(Info|Warning|Error|Fatal): \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: [^()]*\(\d+\)\] (.*)$)");
  std::vector<std::string> messages;
  for (std::string const& l : splitLines(text)) {
    std::smatch match;
    if (std::regex_match(l, match, line))
      messages.push_back(match[2]);
    else
      messages.push_back("<malformed> " + l);
  }
  return messages;
}

logging_test::ProcessResult runWriter(TempDir const& dir, std::vector<std::string> args) {
  // The program path goes first because runProcess starts args[0]. The vector is a copy, so the
  // caller's list is unchanged. The child's output files land in the same folder as the log.
  args.insert(args.begin(), LOGGING_TEST_WRITER);
  return logging_test::runProcess(args, dir);
}

// The name becomes the test name. keptPrefix is empty both for a new file and when the old content
// must vanish.
struct OpenCase {
  std::string name;
  std::string logFile;     // relative to the test folder
  std::string existing;    // written first unless empty
  std::string mode;        // "append" or "truncate"
  std::string keptPrefix;  // what must remain of `existing` before the new lines
  friend void PrintTo(OpenCase const& c, std::ostream* os) { *os << c.name; }
};

class LogOpen : public ::testing::TestWithParam<OpenCase> {};

// Lines logged before open come first, in order; Debug lines never appear; each line ends
// with exactly one newline.
TEST_P(LogOpen, BufferedLinesComeFirstThenLaterLines) {
  OpenCase const& c = GetParam();
  TempDir dir;
  std::string const file = dir / c.logFile;
  if (!c.existing.empty()) testing_support::writeFile(file, c.existing);

  logging_test::ProcessResult const run = runWriter(dir, {"file", file, c.mode});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The child prints the flag once before and once after open, so lines logged early do not by
  // themselves count as an open log.
  EXPECT_EQ(run.out, "isOpen 0\nisOpen 1\n");

  std::string const content = testing_support::readFile(file);
  // This has to stop the test, since substr below throws when the content is shorter than the
  // prefix.
  ASSERT_TRUE(content.starts_with(c.keptPrefix)) << content;
  std::string const written = content.substr(c.keptPrefix.size());
  // The child also logs two Debug lines, one on each side of open; neither may appear among these
  // four.
  EXPECT_EQ(messagesOf(written), (std::vector<std::string>{"early one", "early two", "late one", "late two"}));
  EXPECT_TRUE(written.ends_with(")] late two\n")) << written;
  EXPECT_EQ(written.find("\n\n"), std::string::npos) << written;
}

// In the truncate case, an old line that survived would have no prefix and be reported as
// "<malformed> old line", so the comparison fails.
INSTANTIATE_TEST_SUITE_P(Cases, LogOpen,
                         ::testing::Values(OpenCase{"NewFile", "launcher_log.txt", "", "truncate", ""},
                                           OpenCase{"MissingFolders", "a/b/c/launcher_log.txt", "", "truncate", ""},
                                           OpenCase{"TruncateReplacesOldContent", "launcher_log.txt",
                                                    "old line\nsecond old line\n", "truncate", ""},
                                           OpenCase{"AppendKeepsOldContent", "launcher_log.txt", "old line\n", "append",
                                                    "old line\n"},
                                           OpenCase{"AppendToMissingFile", "launcher_log.txt", "", "append", ""}),
                         [](auto const& info) { return info.param.name; });

// The scenario selects the branch of the child program and also names the test.
struct JoinCase {
  std::string scenario;
  std::string expectedOut;
  std::vector<std::string> expectedMessages;
  friend void PrintTo(JoinCase const& c, std::ostream* os) { *os << c.scenario; }
};

class LogJoin : public ::testing::TestWithParam<JoinCase> {};

// isOpen turns true with every way of giving the log an output, and the lines go there.
TEST_P(LogJoin, OutputFollowsTheInstalledSink) {
  JoinCase const& c = GetParam();
  TempDir dir;
  std::string const file = dir / "log.txt";
  logging_test::ProcessResult const run = runWriter(dir, {c.scenario, file});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, c.expectedOut);
  EXPECT_EQ(messagesOf(testing_support::readFile(file)), c.expectedMessages);
}

// "shared 1" means that share() leads to the very LogSystem that was joined. In the last case the
// child logs "after" as well, and its absence from the list is the point of the case.
INSTANTIATE_TEST_SUITE_P(Cases, LogJoin,
                         ::testing::Values(
                             // A custom handler receives the buffered lines first.
                             JoinCase{"handler", "isOpen 0\nisOpen 1\n", {"early one", "late one"}},
                             // A shared LogSystem receives the lines logged after joining it.
                             JoinCase{"handle", "isOpen 0\nisOpen 1\nshared 1\n", {"joined one"}},
                             // Once any LogHandle has died, nothing more is written.
                             JoinCase{"alive", "isAlive 0\n", {"before"}}),
                         [](auto const& info) { return info.param.scenario; });

TEST(LogConcurrency, LinesFromEightThreadsNeverInterleave) {
  TempDir dir;
  std::string const file = dir / "threads.txt";
  orvane::filesystem::posix_filesystem fs;
  logging::open(fs, path::fromUnixyPath(file), false);

  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread has its own letter, from a for thread 0 to h for thread 7, so that text of
      // another thread can be noticed inside a line.
      std::string const payload(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) LOG_INFO << "thread " << t << " line " << i << ' ' << payload;
    });
  for (std::thread& thread : threads) thread.join();
  // The threads have been joined, so no line is still on its way when the output is switched and
  // the file is read.
  logging::setLogHandler([](std::string_view) {});

  std::vector<int> next(kThreads, 0);
  // A repeated group keeps its last repetition, so the third group is the final letter of the
  // payload.
  std::regex const shape(R"(^thread (\d) line (\d+) ([a-h])+$)");
  std::vector<std::string> const messages = messagesOf(testing_support::readFile(file));
  ASSERT_EQ(messages.size(), std::size_t{kThreads * kLines});
  for (std::string const& message : messages) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(message, match, shape)) << message.substr(0, 80);
    int const t = std::stoi(match[1]);
    ASSERT_EQ(match[3], std::string(1, static_cast<char>('a' + t)));
    ASSERT_EQ(message.size(), ("thread 0 line " + std::string(match[2]) + " ").size() + 200) << message.substr(0, 80);
    // Each thread's numbers must run 0, 1, 2 and so on without a gap. Lines of different threads
    // may alternate freely.
    EXPECT_EQ(std::stoi(match[2]), next[t]++) << "lines of one thread keep their order";
  }
}

TEST(LogFile, LinesAfterAnotherProcessTruncatedTheFileFollowItsLines) {
  // A relaunched instance truncates the file while the old process is still ending; the old
  // process's last lines must come after the new run's lines, not over them.
  TempDir dir;
  std::string const file = dir / "shared.txt";
  orvane::filesystem::posix_filesystem fs;
  logging::open(fs, path::fromUnixyPath(file), false);
  // This line must be longer than the 8 bytes written next. A write at the old offset would then
  // start beyond the end of the file, and the gap would read as NUL bytes, which is what the test
  // searches for.
  LOG_INFO << "a line of the old run that is long enough to leave a stale offset behind it";
  testing_support::writeFile(file, "new run\n");  // what the new instance wrote after truncating
  LOG_INFO << "shutting down";
  std::string const text = testing_support::readFile(file);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.rfind("new run\n", 0), 0u) << text;
  // 8 is the length of "new run\n"; the remainder is the old process's part.
  EXPECT_EQ(messagesOf(text.substr(8)), (std::vector<std::string>{"shutting down"}));
  logging::setLogHandler([](std::string_view) {});
}

TEST(LogHandler, ResetReturnsToTheFileOfTheLastOpen) {
  TempDir dir;
  std::string const file = dir / "reset.txt";
  orvane::filesystem::posix_filesystem fs;
  logging::open(fs, path::fromUnixyPath(file), false);
  LOG_INFO << "to the file";
  {
    testing_support::CapturedLog captured;
    LOG_INFO << "to the handler";
    EXPECT_EQ(captured.lines().size(), 1u);
    logging::resetLogHandler();
    LOG_INFO << "back to the file";
    // The count stays at 1 because the line after the reset went past this handler to the file.
    EXPECT_EQ(captured.lines().size(), 1u);
  }
  // The destructor of captured has just installed a discarding handler, and that counts as an open
  // log too.
  EXPECT_TRUE(logging::isOpen());
  EXPECT_EQ(messagesOf(testing_support::readFile(file)), (std::vector<std::string>{"to the file", "back to the file"}));
}

TEST(LogFile, LinesOfABatchReachTheFileInOrderWhenTheLastBatchEnds) {
  TempDir dir;
  std::string const file = dir / "batch.txt";
  orvane::filesystem::posix_filesystem fs;
  logging::open(fs, path::fromUnixyPath(file), false);
  LOG_INFO << "before";
  {
    logging::LineBatch const outer;
    std::thread([] {
      // The inner batch runs in another thread, so its end shows that batches count for the
      // process as a whole and not per thread. The immediate join puts "one" before "two" and ends
      // the inner batch before the file is read.
      logging::LineBatch const inner;
      LOG_INFO << "one";
    }).join();
    // The inner batch ended, the outer one not: the line waits in the stream's buffer.
    EXPECT_EQ(messagesOf(testing_support::readFile(file)), (std::vector<std::string>{"before"}));
    LOG_INFO << "two";
  }
  // The end of the outer batch writes out both waiting lines, in the order they were logged.
  EXPECT_EQ(messagesOf(testing_support::readFile(file)), (std::vector<std::string>{"before", "one", "two"}));
  // With no batch left, a line is in the file as soon as its statement ends.
  LOG_INFO << "after";
  EXPECT_EQ(messagesOf(testing_support::readFile(file)), (std::vector<std::string>{"before", "one", "two", "after"}));
  logging::setLogHandler([](std::string_view) {});
}

}  // namespace
