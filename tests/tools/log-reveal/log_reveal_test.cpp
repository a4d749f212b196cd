/*
 * Runs the log-reveal program and a log-writing process as children and compares what comes out
 * with what the log would have read in plain text. The key pair comes either from the checked-in
 * fixture file or from the program's own keygen; the writer seals sections for the public half,
 * and "open" gets the file with the secret half. Expected output is built from the sealed log
 * itself, because only the section of a line can be predicted, not its prefix. The parameterized
 * suites then damage one line of three, or misuse the command line and the key file, and check
 * exit status, message and standard output.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "common/logging/child_process.h"
#include "support/temp_dir.h"

namespace {

using logging_test::ProcessResult;
using logging_test::runProcess;
using testing_support::TempDir;

// Adjacent string literals are joined, so LOGGING_FIXTURES has to be a string literal macro.
std::string const kFixtureKey = LOGGING_FIXTURES "/log_key.txt";

// A final line break adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "", "b". Empty text gives no lines.
std::vector<std::string> splitLines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Undoes splitLines for text that ends in a line break; text without one gains it.
std::string joinLines(std::vector<std::string> const& lines) {
  std::string text;
  for (std::string const& line : lines) text += line + "\n";
  return text;
}

// Both halves are kept as 64 lower-case hexadecimal digits. The writer is given publicHex, the
// open command is given file, and secretHex serves to compare pairs.
struct KeyPairText {
  std::string publicHex;
  std::string secretHex;
  std::string file;  // the keygen output, saved
};

// The whole output is saved unchanged, so a test that opens a log with this file also proves that
// keygen's output is a valid key file. Two pairs in one folder need different names. The checks
// are EXPECT because a function that returns a value cannot use ASSERT; a label that was not found
// leaves its key empty.
KeyPairText keygen(TempDir const& dir, std::string const& name) {
  ProcessResult const run = runProcess({LOG_REVEAL, "keygen"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::smatch pub;
  std::smatch sec;
  // Group 1 is the start of the text or the line break before the label, so the digits are group
  // 2. The line break after them makes 64 the exact length, not a minimum.
  EXPECT_TRUE(std::regex_search(run.out, pub, std::regex("(^|\n)public: ([0-9a-f]{64})\n"))) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, sec, std::regex("(^|\n)secret: ([0-9a-f]{64})\n"))) << run.out;
  KeyPairText keys{pub[2], sec[2], dir / name};
  testing_support::writeFile(keys.file, run.out);
  return keys;
}

// Each hidden line of `original` (prefix, then a section) with its section replaced by the next
// of `texts`: what the log would read had nothing been hidden.
std::string expectedReveal(std::string const& original, std::vector<std::string> const& texts) {
  // Texts are matched to hidden lines by order alone, so they must be given in the order in which
  // the writer got them. Lines without the marker pass through and use up no text.
  std::vector<std::string> lines = splitLines(original);
  std::size_t next = 0;
  for (std::string& line : lines) {
    // The search includes the closing parenthesis of the prefix, so a text holding "] [DATA]"
    // after a space is not taken for a section.
    auto const at = line.find(")] [DATA]");
    if (at == std::string::npos || next >= texts.size()) continue;
    // The log escapes the line break of a text from outside before it is sealed.
    std::string text = texts[next++];
    // Each break becomes the four characters \x0a, so "two\nlines" is expected as two\x0alines on
    // a single line. The replacement holds no line break, so searching on from the same position
    // comes to an end.
    for (std::size_t breakAt = text.find('\n'); breakAt != std::string::npos; breakAt = text.find('\n', breakAt))
      text.replace(breakAt, 1, "\\x0a");
    // The 3 keeps ")] " and drops the marker with everything behind it: "a(1)] [DATA]09af" with
    // the text "one" becomes "a(1)] one".
    line = line.substr(0, at + 3) + text;
  }
  // Fails when the log has fewer hidden lines than texts. A surplus hidden line stays sealed in
  // the result and shows when the caller compares it with the program's output.
  EXPECT_EQ(next, texts.size()) << "every text has its hidden line";
  return joinLines(lines);
}

// Writes, in a real writer process, one line per text with a section sealed for `publicHex`.
std::string writeSections(TempDir const& dir, std::string const& publicHex, std::vector<std::string> const& texts) {
  // The name is fixed, so a second call with the same folder would name the same log.
  std::string const log = dir / "sections.txt";
  std::vector<std::string> args = {LOGGING_TEST_WRITER, "sections", log, publicHex};
  // Each text is an argument of its own, so spaces and empty texts reach the writer without
  // quoting.
  args.insert(args.end(), texts.begin(), texts.end());
  ProcessResult const run = runProcess(args, dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return log;
}

// Gives each test its own folder and libsodium made ready.
class LogReveal : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure, so in a
  // process that runs several tests 1 has to pass too.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  TempDir dir;
};

// The writer is given no key on its command line here, so this covers the key it was built with.
// The fixture's secret opens only what was sealed for its own public half, hence the skip when the
// build uses another key.
TEST_F(LogReveal, OpensEveryHiddenLineOfALoggingProcess) {
  std::string const fixture = testing_support::readFile(kFixtureKey);
  if (fixture.find(std::string("public: ") + build_settings::kLogPublicKey) == std::string::npos)
    GTEST_SKIP() << "STONEWICK_LOG_PUBLIC_KEY is not the test key of tests/fixtures/logging";

  // The texts cover an empty section, plain ASCII, UTF-8 with the marker's own characters inside,
  // a text far longer than a usual line, and a line break that has to be escaped.
  std::vector<std::string> const texts = {"", "secret one", "p\xc3\xa4ss ] [DATA] w\xc3\xb6rd", std::string(3000, 'x'),
                                          "two\nlines"};
  std::string const log = dir / "launcher_log.txt";
  std::vector<std::string> args = {LOGGING_TEST_WRITER, "hidden", log};
  args.insert(args.end(), texts.begin(), texts.end());
  ProcessResult const wrote = runProcess(args, dir);
  ASSERT_EQ(wrote.exitCode, 0) << wrote.err;
  std::string const original = testing_support::readFile(log);
  // First and last position are equal only if the text does not occur twice, so a hidden line that
  // leaked it beside the plain one would fail here.
  EXPECT_EQ(original.find("secret one"), original.rfind("secret one")) << "only the plain line shows it";
  std::string const expected = expectedReveal(original, texts);

  // One way to hand the log over: as a file argument, on standard input with no argument, or on
  // standard input named by "-". All three must print the same bytes.
  struct Source {
    std::string name;
    std::vector<std::string> args;
    std::string stdinFile;
  };
  std::vector<Source> const sources = {{"file", {LOG_REVEAL, "open", "--key-file", kFixtureKey, log}, ""},
                                       {"stdin", {LOG_REVEAL, "open", "--key-file", kFixtureKey}, log},
                                       {"dash", {LOG_REVEAL, "open", "--key-file", kFixtureKey, "-"}, log}};
  for (Source const& source : sources) {
    ProcessResult const run = runProcess(source.args, dir, source.stdinFile);
    EXPECT_EQ(run.exitCode, 0) << source.name << ": " << run.err;
    // A run that opened everything says nothing on standard error.
    EXPECT_EQ(run.err, "") << source.name;
    EXPECT_EQ(run.out, expected) << source.name;
  }
}

// Two runs must differ in both halves, which a fixed or repeated seed would fail. The first pair
// then has to open what was sealed for it, an empty text between two others included.
TEST_F(LogReveal, KeygenMakesAWorkingFreshPair) {
  KeyPairText const first = keygen(dir, "first.key");
  KeyPairText const second = keygen(dir, "second.key");
  EXPECT_NE(first.secretHex, second.secretHex);
  EXPECT_NE(first.publicHex, second.publicHex);

  std::vector<std::string> const texts = {"alpha", "", "gamma"};
  std::string const log = writeSections(dir, first.publicHex, texts);
  ProcessResult const run = runProcess({LOG_REVEAL, "open", "--key-file", first.file, log}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expectedReveal(testing_support::readFile(log), texts));
}

// Sealing for one pair and opening with another must fail on each line, yet lose nothing: standard
// output has to equal the log byte for byte, still sealed.
TEST_F(LogReveal, WrongKeyFailsAndLeavesTheLinesAsTheyWere) {
  KeyPairText const writerKey = keygen(dir, "writer.key");
  KeyPairText const otherKey = keygen(dir, "other.key");
  std::string const log = writeSections(dir, writerKey.publicHex, {"one", "two"});
  ProcessResult const run = runProcess({LOG_REVEAL, "open", "--key-file", otherKey.file, log}, dir);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("line 1: the hidden section cannot be opened: wrong key"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("line 2: "), std::string::npos) << run.err;
  // The summary counts both sections, which shows that the program went on after the first
  // failure.
  EXPECT_NE(run.err.find("2 hidden section(s) could not be opened"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, testing_support::readFile(log));
}

// One way to spoil a line. The function is a plain pointer, so the lambdas below cannot capture
// anything. The name becomes the end of the test's name, which GoogleTest wants unique and made of
// letters and digits; PrintTo shows it in place of the raw bytes.
struct Damage {
  std::string name;
  std::string (*apply)(std::string const& line);
  friend void PrintTo(Damage const& c, std::ostream* os) { *os << c.name; }
};

// The result is always another valid hexadecimal digit: '0' becomes '1', and '7' or 'c' becomes
// '0'. The section therefore still decodes, and only its content is wrong.
char flipped(char digit) { return digit == '0' ? '1' : '0'; }

// Index of the first digit after the marker, which is 9 characters long. The line must contain the
// marker: npos + 9 would wrap round to 8.
std::size_t sectionStart(std::string const& line) { return line.find(")] [DATA]") + 9; }

// Derives from TestWithParam and not from LogReveal, so the test makes its own folder and calls
// sodium_init itself.
class LogRevealDamaged : public ::testing::TestWithParam<Damage> {};

// A damaged section is reported with its line number; the other lines are still opened.
TEST_P(LogRevealDamaged, IsReportedAndTheRestIsOpened) {
  TempDir dir;
  ASSERT_GE(sodium_init(), 0);
  KeyPairText const keys = keygen(dir, "log.key");
  std::vector<std::string> const texts = {"first", "second", "third"};
  std::string const log = writeSections(dir, keys.publicHex, texts);
  std::vector<std::string> lines = splitLines(testing_support::readFile(log));
  ASSERT_EQ(lines.size(), 3u);
  // Worked out before the damage, while the three lines still match the three texts.
  std::string const expected = expectedReveal(joinLines(lines), texts);
  lines[1] = GetParam().apply(lines[1]);
  testing_support::writeFile(log, joinLines(lines));

  ProcessResult const run = runProcess({LOG_REVEAL, "open", "--key-file", keys.file, log}, dir);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(": line 2: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(": line 1: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(": line 3: "), std::string::npos) << run.err;
  std::vector<std::string> out = splitLines(run.out);
  std::vector<std::string> const want = splitLines(expected);
  ASSERT_EQ(out.size(), 3u) << run.out;
  EXPECT_EQ(out[0], want[0]);
  // The damaged line must come out exactly as it went in, neither dropped nor partly opened.
  EXPECT_EQ(out[1], lines[1]);
  EXPECT_EQ(out[2], want[2]);
}

// Positions count hexadecimal digits from sectionStart: 5 lies within the first 64, and 64 is the
// first digit after them. OddLength drops half a byte, so the digits no longer pair up; CutByte
// drops a whole byte, so they still decode but the content is short. The last two cases end the
// line after 64 and after 10 digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogRevealDamaged,
    ::testing::Values(Damage{"LastTextDigit",
                             [](std::string const& l) {
                               std::string d = l;
                               d.back() = flipped(d.back());
                               return d;
                             }},
                      Damage{"NonceDigit",
                             [](std::string const& l) {
                               std::string d = l;
                               auto i = sectionStart(l) + 64;
                               d[i] = flipped(d[i]);
                               return d;
                             }},
                      Damage{"SenderDigit",
                             [](std::string const& l) {
                               std::string d = l;
                               auto i = sectionStart(l) + 5;
                               d[i] = flipped(d[i]);
                               return d;
                             }},
                      Damage{"OddLength", [](std::string const& l) { return l.substr(0, l.size() - 1); }},
                      Damage{"CutByte", [](std::string const& l) { return l.substr(0, l.size() - 2); }},
                      Damage{"NotHex",
                             [](std::string const& l) {
                               std::string d = l;
                               // 'g' is the first letter past the hexadecimal digits, and the
                               // length stays the same, so only the check of the characters can
                               // catch it.
                               d[d.size() - 7] = 'g';
                               return d;
                             }},
                      Damage{"SenderOnly", [](std::string const& l) { return l.substr(0, sectionStart(l) + 64); }},
                      Damage{"ShortSender", [](std::string const& l) { return l.substr(0, sectionStart(l) + 10); }}),
    [](auto const& info) { return info.param.name; });

// One wrong call. Status 2 stands for a wrong command line; status 1 for a well-formed one whose
// key file or log cannot be used.
struct BadUse {
  std::string name;
  std::vector<std::string> args;
  std::string keyText;  // written to "key.txt" in the test folder unless empty
  int exitCode;
  std::string message;
  friend void PrintTo(BadUse const& c, std::ostream* os) { *os << c.name; }
};

class LogRevealBadUse : public ::testing::TestWithParam<BadUse> {};

TEST_P(LogRevealBadUse, FailsWithAMessage) {
  BadUse const& c = GetParam();
  TempDir dir;
  if (!c.keyText.empty()) testing_support::writeFile(dir / "key.txt", c.keyText);
  // The log exists for every case and holds one plain line. Standard output must stay empty, so
  // the program has to fail before it passes that line through.
  testing_support::writeFile(dir / "log.txt", "[Info: 2021-03-04 05:06:07.123456: a(1)] plain\n");
  std::vector<std::string> args = {LOG_REVEAL};
  // "@log.txt" stands for log.txt in the test's folder, whose path is not known when the
  // parameters are built.
  for (std::string const& arg : c.args) args.push_back(arg.starts_with("@") ? dir / arg.substr(1) : arg);
  ProcessResult const run = runProcess(args, dir);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// Used alone, where the lack of a secret is the error, and beside a secret of sixty-four 1s, to
// which it does not belong.
std::string const kFixturePublic = "992cbc0f73cc0a2afbbd35297e97c18479bdf451c729eced35dee7b1ddeac215";

INSTANTIATE_TEST_SUITE_P(
    Cases, LogRevealBadUse,
    ::testing::Values(
        BadUse{"NoCommand", {}, "", 2, "missing command"},
        BadUse{"UnknownCommand", {"close"}, "", 2, "unknown command 'close'"},
        BadUse{"NoKeyFile", {"open", "@log.txt"}, "", 2, "open needs --key-file FILE"},
        BadUse{"KeyFileWithoutName", {"open", "--key-file"}, "", 2, "--key-file needs a file name"},
        BadUse{"MissingKeyFile", {"open", "--key-file", "@none.txt", "@log.txt"}, "", 1, "cannot read the key file"},
        BadUse{"MissingLog",
               {"open", "--key-file", "@key.txt", "@none.txt"},
               "secret: " + std::string(64, '1') + "\n",
               1,
               "cannot read"},
        BadUse{"NoSecret",
               {"open", "--key-file", "@key.txt", "@log.txt"},
               "public: " + kFixturePublic + "\n",
               1,
               "no 'secret:' line"},
        BadUse{"ShortSecret",
               {"open", "--key-file", "@key.txt", "@log.txt"},
               "secret: abcd\n",
               1,
               "line 1: the secret key must be 64 hexadecimal digits"},
        BadUse{"UnknownLabel",
               {"open", "--key-file", "@key.txt", "@log.txt"},
               "# pair\nprivate: abcd\n",
               1,
               "line 2: expected 'public: <key>' or 'secret: <key>'"},
        BadUse{"PublicOfAnotherPair",
               {"open", "--key-file", "@key.txt", "@log.txt"},
               "public: " + kFixturePublic + "\nsecret: " + std::string(64, '1') + "\n",
               1,
               "the public key does not belong to the secret key"}),
    [](auto const& info) { return info.param.name; });

}  // namespace

namespace {

// Each help text names every option with its meaning and shows an example; asking for help
// succeeds.
TEST(LogRevealHelp, EachCommandExplainsItsOptionsWithAnExample) {
  // The expected starts keep their leading spaces, so an option must be found in its own indented
  // line and not in the middle of a sentence.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // starts of lines the text must have
  } const cases[] = {
      {{"--help"},
       {"keygen: usage: log-reveal", "open: usage: log-reveal open", "  --key-file FILE   the key file",
        "  LOG               the log file", "Exit status: 0 done"}},
      {{"keygen", "--help"}, {"Prints a new key pair", "  --help            this text", "  log-reveal keygen > "}},
      {{"open", "--help"},
       {"usage: log-reveal open --key-file FILE [LOG]", "  --key-file FILE   the key file",
        "  LOG               the log file", "  log-reveal open --key-file log_key.txt "}},
  };
  TempDir dir;
  for (Case const& row : cases) {
    std::vector<std::string> args = {LOG_REVEAL};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProcessResult const run = runProcess(args, dir);
    EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(row.args);
    std::vector<std::string> const lines = splitLines(run.out);
    for (std::string const& start : row.lines) {
      // rfind with position 0 can match only at the very start, which makes it a test for a
      // prefix.
      bool const found =
          std::any_of(lines.begin(), lines.end(), [&](std::string const& line) { return line.rfind(start, 0) == 0; });
      EXPECT_TRUE(found) << ::testing::PrintToString(row.args) << ": " << start << "\n" << run.out;
    }
    // The example must follow its heading directly, indented by two spaces.
    EXPECT_NE(run.out.find("example:\n  log-reveal "), std::string::npos) << run.out;
  }
}

}  // namespace
