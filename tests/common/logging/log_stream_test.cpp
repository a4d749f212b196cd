/*
 * Single log statements are checked by what reaches the installed handler: the prefix, the
 * streamed text, or nothing at all. Each test installs a CapturedLog, logs, and then reads
 * lines(). A LogStream hands over its line when it is destroyed, so a temporary does so at the end
 * of its statement, while named streams stand in an inner block that closes before the lines are
 * read.
 */
#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>

#include "filesystem/path.h"
#include "logging/log.h"
#include "support/captured_log.h"

namespace {

// The last component, log_stream_test, is the name that the macro test expects in the prefix.
constexpr std::string_view kLogSource = "tests/common/logging/log_stream_test";

using logging::Severity;
using testing_support::CapturedLog;
using Clock = std::chrono::system_clock;
using Micros = date::sys_time<std::chrono::microseconds>;

// The severity may lie outside the enumerators. expectedName also becomes part of the test name,
// so it has to consist of letters and digits.
struct PrefixCase {
  Severity severity;
  std::string_view file;
  unsigned line;
  std::string expectedName;
  std::string expectedFile;
  friend void PrintTo(PrefixCase const& c, std::ostream* os) {
    *os << c.expectedName << " " << c.file << "(" << c.line << ")";
  }
};

class LogStreamPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(LogStreamPrefix, LineIsPrefixThenMessage) {
  PrefixCase const& c = GetParam();
  CapturedLog log;
  // The stamp has six decimals, so the bounds are cut to microseconds too. Uncut, a time of
  // .1234567 would lie after a stamp of .123456 taken in the same microsecond, and the comparison
  // would fail.
  Micros const before = std::chrono::floor<std::chrono::microseconds>(Clock::now());
  logging::log(c.severity, c.file, c.line) << "message " << 42 << ' ' << std::string("text");
  Micros const after = std::chrono::floor<std::chrono::microseconds>(Clock::now());

  std::vector<std::string> const lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  // The groups are severity, time, file, line and message. The file group may be empty, which the
  // case without a file name needs.
  std::regex const shape(R"(^\[([A-Za-z]+): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}): ([^()]*)\((\d+)\)\] (.*)$)");
  ASSERT_TRUE(std::regex_match(lines[0], match, shape)) << lines[0];
  EXPECT_EQ(match[1], c.expectedName);
  EXPECT_EQ(match[3], c.expectedFile);
  EXPECT_EQ(match[4], std::to_string(c.line));
  EXPECT_EQ(match[5], "message 42 text");

  // The time stamp is UTC wall-clock time.
  Micros stamp;
  std::istringstream in(match[2].str());
  in >> date::parse("%F %T", stamp);
  ASSERT_FALSE(in.fail()) << match[2];
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

// Only the text after the last slash is shown, so "common/src/net/net_queue" gives "net_queue".
// 4294967295 is the largest 32-bit unsigned value and must not appear as negative. Severities 5
// and -1 fall outside the range on either side, and the index keeps the names of these two INVALID
// cases apart.
INSTANTIATE_TEST_SUITE_P(Cases, LogStreamPrefix,
                         ::testing::Values(PrefixCase{Severity::Info, "dir/sub/name.ext", 120, "Info", "name.ext"},
                                           PrefixCase{Severity::Warning, "common/src/net/net_queue", 7, "Warning",
                                                      "net_queue"},
                                           PrefixCase{Severity::Error, "", 0, "Error", ""},
                                           PrefixCase{Severity::Fatal, "name.ext", 4294967295u, "Fatal", "name.ext"},
                                           PrefixCase{static_cast<Severity>(5), "a/b", 1, "INVALID", "b"},
                                           PrefixCase{static_cast<Severity>(-1), "a/b", 1, "INVALID", "b"}),
                         [](auto const& info) { return info.param.expectedName + std::to_string(info.index); });

TEST(LogStream, MacroNamesTheCallingFileAndLine) {
  CapturedLog log;
  // The log statement must stay on the line directly after this one; anything inserted between
  // them makes the expected number wrong.
  unsigned const line = __LINE__ + 1;
  LOG_WARNING << "from the macro";
  std::vector<std::string> const lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string const tail = ": log_stream_test(" + std::to_string(line) + ")] from the macro";
  EXPECT_TRUE(lines[0].starts_with("[Warning: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(tail)) << lines[0];
}

TEST(LogStream, DiscardingStreamsEmitNothing) {
  CapturedLog log;
  LOG_DEBUG << "debug text " << 1;
  logging::log(Severity::Debug, "x/y.cpp", 3).hide() << "hidden debug";
  {
    logging::LogStream discarding;
    discarding << "into a default stream";
  }
  {
    // A failed insertion (a null streambuf sets badbit) drops the whole line.
    logging::LogStream failed = LOG_ERROR;
    failed << "before ";
    failed << static_cast<std::streambuf*>(nullptr);
    // The error state persists, so later text neither appears nor brings the line back.
    failed << "after";
  }
  {
    // Copying from an empty streambuf inserts nothing, which sets failbit.
    std::stringbuf empty;
    logging::LogStream failed = LOG_INFO;
    failed << "text " << &empty;
  }
  // front() is evaluated only when the check fails, and then the list has an element.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(LogStream, MovedStreamEmitsOnceWithAllText) {
  CapturedLog log;
  {
    logging::LogStream first = LOG_INFO;
    first << "one ";
    logging::LogStream second(std::move(first));
    second << "two ";
    logging::LogStream third;
    // The text passes from first to second to third, and only third may emit. If a moved-from
    // stream still emitted, or the assignment sent the empty line of the old third, the count
    // below would exceed 1.
    third = std::move(second);
    third << "three";
  }
  std::vector<std::string> const lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(")] one two three")) << lines[0];
}

TEST(LogStream, ManipulatorsApplyToTheMessage) {
  CapturedLog log;
  // 255 is ff in hexadecimal. std::endl adds a newline to the message and does not split it into
  // two lines.
  LOG_INFO << std::hex << 255 << ' ' << std::dec << 255 << std::endl;
  std::vector<std::string> const lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(")] ff 255\n")) << lines[0];
}

// Text held in strings comes from outside: its control characters cannot start a line of
// their own. The program's literals, and text it marks as its own, go in as written.
TEST(LogStream, ControlCharactersOfOutsideTextAreEscaped) {
  CapturedLog log;
  // The length 24 includes the NUL and the final z, which would be cut off without it.
  std::string const key = std::string("a\n[Info: forged]\r\x1b[2J\x7f\0z", 24);
  // A pointer counts as outside text, so its tab comes out as \x09, whereas the literal " own\n"
  // below keeps its newline. Turning this variable into a literal in the statement would test the
  // other case.
  char const* const pointer = "p\tq";
  LOG_INFO << "key " << key << ' ' << std::string_view("v\nw") << ' ' << pointer << " own\n";
  LOG_INFO << logging::OwnText{"two\nlines"};
  LOG_INFO << orvane::filesystem::path::fromUnixyPath("/x/name\nnext");
  std::vector<std::string> const lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(")] key a\\x0a[Info: forged]\\x0d\\x1b[2J\\x7f\\x00z v\\x0aw p\\x09q own\n"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(")] two\nlines")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(")] /.../name\\x0anext")) << lines[2];
}

struct PathCase {
  std::string text;
  std::string shown;
  friend void PrintTo(PathCase const& c, std::ostream* os) { *os << "'" << c.text << "'"; }
};

class LogStreamPath : public ::testing::TestWithParam<PathCase> {};

// No prefix is registered in this process, so every path shows only its file name.
TEST_P(LogStreamPath, PathsAreWrittenSanitized) {
  PathCase const& c = GetParam();
  CapturedLog log;
  orvane::filesystem::path const p = orvane::filesystem::path::fromUnixyPath(c.text);
  LOG_INFO << "file " << p << " done";
  {
    // The path goes into a named stream as its first item here, and into the middle of a chain on
    // a temporary above.
    logging::LogStream named = LOG_INFO;
    named << p;
  }
  std::vector<std::string> const lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(")] file " + c.shown + " done")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(")] " + c.shown)) << lines[1];
}

// A relative path also gets the leading "/.../", while "/" and the empty path have no file name
// and stay as they are. Tests are named by index because paths contain characters that test names
// can't have.
INSTANTIATE_TEST_SUITE_P(Cases, LogStreamPath,
                         ::testing::Values(PathCase{"/home/someone/private/launcher_log.txt", "/.../launcher_log.txt"},
                                           PathCase{"relative/dir/b.txt", "/.../b.txt"}, PathCase{"/", "/"},
                                           PathCase{"", ""}),
                         [](auto const& info) { return "Path" + std::to_string(info.index); });

}  // namespace
