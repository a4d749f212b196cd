/*
 * Checks string helpers mostly with tables of named rows, printing the row's name when a result
 * differs from the expected one. The comparison, ordering and prefix tests share one row type,
 * whose boolean means whatever the test at hand asks. The two case conversion tests run one table
 * under opposite conditions, with the en_US.UTF8 locale hidden and with it freshly built, so both
 * ways of converting must give the same bytes. They steer the locale lookup through LOCPATH, an
 * environment variable of the whole process, which is put back afterwards.
 */
#include "utils/string_utils.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It lets the spawned localedef run with the
// environment of the test.
extern char** environ;

namespace {

using Tokens = std::vector<std::string>;

struct SplitCase {
  char const* name;
  std::string text;
  Tokens expected;
};

// A space outside quotes ends a token, and nothing is merged or dropped: n such spaces give n + 1
// tokens. So "a  b" yields three tokens with an empty one in the middle, and empty text yields one
// empty token. Quotes only switch the meaning of spaces and stay in the token.
TEST(SplitQuotedStrings, TokenizesLikeACommandLine) {
  SplitCase const cases[] = {
      {"empty text", "", {""}},
      {"single word", "abc", {"abc"}},
      {"single space", " ", {"", ""}},
      {"two spaces in a row", "a  b", {"a", "", "b"}},
      {"leading and trailing space", " a ", {"", "a", ""}},
      {"quoted token keeps quotes and spaces", "a \"b c\" d", {"a", "\"b c\"", "d"}},
      {"quote inside a word", "x=\"1 2\" y", {"x=\"1 2\"", "y"}},
      {"unclosed quote runs to the end", "a \"b c d", {"a", "\"b c d"}},
      {"empty quotes", "\"\" a", {"\"\"", "a"}},
      {"tab is no separator", "a\tb c", {"a\tb", "c"}},
      {"newline is no separator", "a\nb", {"a\nb"}},
      {"adjacent quoted parts join", "\"a b\"\"c d\" e", {"\"a b\"\"c d\"", "e"}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(util::splitQuotedStrings(c.text), c.expected) << c.name;
  }
}

TEST(SplitQuotedStrings, ReadsOnlyTheViewedBytes) {
  // The view ends right before the quote at index 3. Reading on into the buffer would open a
  // quoted part and make the second token b"c d instead of b.
  std::string const buffer = "a b\"c d";
  EXPECT_EQ(util::splitQuotedStrings(std::string_view(buffer).substr(0, 3)), (Tokens{"a", "b"}));
}

struct TrimCase {
  char const* name;
  std::string text;
  std::string expected;
};

// White space means the six ASCII bytes only. The byte 0xA0 is a space in Latin-1 but also the
// second byte of a UTF-8 sequence, so trimming it could cut a character in half. The NUL row gives
// its length explicitly, because a string made from the bare literal would end before the NUL.
TEST(Trim, RemovesOuterAsciiWhiteSpaceOnly) {
  TrimCase const cases[] = {
      {"empty", "", ""},
      {"tabs and spaces only", " \t \t ", ""},
      {"every white space byte", " \t\n\v\f\rx \t\n\v\f\r", "x"},
      {"inner white space kept", "  a \t b  ", "a \t b"},
      {"nothing to trim", "abc", "abc"},
      {"non-breaking space (latin-1) is kept", "\xa0x\xa0", "\xa0x\xa0"},
      {"UTF-8 non-breaking space is kept", "\xc2\xa0x", "\xc2\xa0x"},
      {"NUL is not white space", std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(util::trim(c.text), c.expected) << c.name;
  }
}

// The meaning of the result depends on the test: a equals b, a orders before b, or a starts with
// b.
struct PairCase {
  char const* name;
  std::string a;
  std::string b;
  bool expected;
};

// '@' (0x40) and '`' (0x60) differ by 0x20 just as 'A' and 'a' do, so a comparison that merely
// ignored that bit would wrongly match them.
TEST(CompareNoCase, EqualWhenSameLengthAndSameLettersIgnoringCase) {
  PairCase const cases[] = {
      {"upper vs lower", "ABC", "abc", true},
      {"mixed", "LzMa", "lzma", true},
      {"shorter vs longer", "ABC", "ABCD", false},
      {"both empty", "", "", true},
      {"one empty", "", "a", false},
      {"different letters", "abc", "abd", false},
      {"digits and punctuation exact", "a-1", "A-1", true},
      {"punctuation differs", "a-1", "a_1", false},
      // '@' and '`' are the bytes right before 'A' and 'a': no case relation.
      {"neighbours of the letter ranges", "@", "`", false},
      {"high bytes compare exactly", "\xc4", "\xe4", false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(util::compareNoCase(c.a, c.b), c.expected) << c.name;
    // The function object must agree with the function on every row, since hash containers use the
    // object.
    EXPECT_EQ(util::CaseInsensitiveCompare{}(c.a, c.b), c.expected) << c.name;
  }
}

// Several pairs appear in both directions. Two false results, as for "Name" and "name", make the
// keys equivalent, while a true result must turn false when swapped; std::map relies on this.
// Without lower-casing, "B" (0x42) would order before "_" (0x5F); as "b" (0x62) it comes after.
TEST(CaseInsensitiveLess, OrdersBytesAfterLowerCasing) {
  PairCase const cases[] = {
      {"Name vs name", "Name", "name", false},
      {"name vs Name", "name", "Name", false},
      {"abc < ABD", "abc", "ABD", true},
      {"ABD !< abc", "ABD", "abc", false},
      {"ab < abc", "ab", "abc", true},
      {"abc !< ab", "abc", "ab", false},
      {"empty < a", "", "a", true},
      {"empty !< empty", "", "", false},
      // Lower-casing happens before comparing: '_' (0x5F) sits between 'Z' and 'a'.
      {"B sorts after _ once lower-cased", "B", "_", false},
      {"_ < b", "_", "b", true},
      // Signed bytes: 0xC3 is negative and orders before every ASCII byte.
      {"high byte before ASCII", "\xc3", "A", true},
      {"ASCII after high byte", "A", "\xc3", false},
  };
  util::CaseInsensitiveLess const less;
  for (auto const& c : cases) {
    EXPECT_EQ(less(c.a, c.b), c.expected) << c.name;
  }
}

TEST(CaseInsensitiveLess, MakesMapLookupCaseInsensitive) {
  std::map<std::string, int, util::CaseInsensitiveLess> fields{{"releaseTime", 1}, {"id", 2}};
  // The key is equivalent to "releaseTime", so nothing is inserted and the value stays 1.
  EXPECT_FALSE(fields.emplace("RELEASETIME", 3).second);
  ASSERT_NE(fields.find("ReleaseTIME"), fields.end());
  EXPECT_EQ(fields.find("ReleaseTIME")->second, 1);
  // Looking up a string_view without building a std::string compiles only because the comparator
  // is transparent.
  EXPECT_EQ(fields.find(std::string_view("ID")), fields.find("id"));
  EXPECT_EQ(fields.find("time"), fields.end());
}

// An unordered_map finds a key only if equal keys hash alike, so the hash has to ignore case
// exactly where the comparison does. Unequal hashes are not required in general; the check on
// "lzma" and "raw" only shows that the text influences the result.
TEST(CaseInsensitiveHash, AgreesWithCaseInsensitiveCompareOnAscii) {
  util::CaseInsensitiveHash const hash;
  EXPECT_EQ(hash("LZMA"), hash("lzma"));
  EXPECT_EQ(hash("Raw"), hash("rAW"));
  EXPECT_NE(hash("lzma"), hash("raw"));
  std::unordered_map<std::string, int, util::CaseInsensitiveHash, util::CaseInsensitiveCompare> names{{"Lzma", 1}};
  EXPECT_EQ(names.count("LZMA"), 1u);
  EXPECT_EQ(names.count("lzm"), 0u);
}

TEST(StartsWith, MatchesExactLeadingBytes) {
  PairCase const cases[] = {
      {"empty prefix", "abc", "", true},
      {"empty both", "", "", true},
      {"proper prefix", "abc", "ab", true},
      {"equal", "abc", "abc", true},
      {"prefix longer than text", "ab", "abc", false},
      {"case matters", "abc", "AB", false},
      {"not at the start", "xabc", "abc", false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(util::startsWith(c.a, c.b), c.expected) << c.name;
  }
}

struct CaseConversion {
  char const* name;
  std::string text;
  std::string lower;
  std::string upper;
};

// Only ASCII letters change; UTF-8 sequences keep every byte (the single-byte conversion of a
// UTF-8 locale leaves bytes above 0x7F alone, as does the ASCII fallback).
CaseConversion const kConversions[] = {
    {"empty", "", "", ""},
    {"letters", "MiXeD", "mixed", "MIXED"},
    {"digits and punctuation", "A1-b2_C3 @[`{", "a1-b2_c3 @[`{", "A1-B2_C3 @[`{"},
    {"UTF-8 bytes kept",
     "Gr\xc3\xbc\xc3\x9f"
     "e",
     "gr\xc3\xbc\xc3\x9f"
     "e",
     "GR\xc3\xbc\xc3\x9f"
     "E"},
    {"embedded NUL", std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
};

// Shared by both locale tests. The std::string comparison includes the length, so a conversion
// that stopped at the embedded NUL would fail.
void expectConversions() {
  for (auto const& c : kConversions) {
    EXPECT_EQ(util::toLower(c.text), c.lower) << c.name;
    EXPECT_EQ(util::toUpper(c.text), c.upper) << c.name;
  }
}

// Probes by creating a locale object and freeing it at once, which leaves the current locale of
// the process and its threads unchanged. Only the character type category is requested, the one
// that governs case.
bool localeAvailable(char const* name) {
  locale_t const l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (l == static_cast<locale_t>(nullptr)) return false;
  freelocale(l);
  return true;
}

// Restores an environment variable when the test ends.
using testing_support::ScopedEnv;

TEST(CaseConversion, ConvertsAsciiWhenTheLocaleIsMissing) {
  // Declared before the variable that names it, so the folder object outlives the changed LOCPATH.
  testing_support::TempDir empty;
  // An empty locale folder in LOCPATH hides the locale archive, where Debian installs locales.
  ScopedEnv const locpath("LOCPATH", empty.path());
  // glibc still searches its default folder after LOCPATH (only the archive is skipped).
  if (localeAvailable("en_US.UTF8")) GTEST_SKIP() << "en_US.UTF8 is installed as a folder; it cannot be hidden";
  expectConversions();
}

TEST(CaseConversion, ConvertsThroughTheLocaleWhenItIsInstalled) {
  // Building the locale takes both the tool and its source text, so the test is skipped if either
  // is absent.
  if (access("/usr/bin/localedef", X_OK) != 0 || access("/usr/share/i18n/locales/en_US", R_OK) != 0) {
    GTEST_SKIP() << "localedef or the en_US locale source is not installed";
  }
  testing_support::TempDir locales;
  // The slash in the path makes localedef write a folder there instead of adding to the system's
  // locale archive. The folder carries the locale's name because glibc looks for that name below
  // LOCPATH.
  std::string const target = locales / "en_US.UTF8";
  char const* argv[] = {"localedef", "-i", "en_US", "-f", "UTF-8", target.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means the process was started. The cast is
  // needed only for the parameter's type; the strings are not modified.
  ASSERT_EQ(posix_spawn(&pid, "/usr/bin/localedef", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code is meaningful only if the process ended by exiting, so that is checked first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "localedef failed";

  ScopedEnv const locpath("LOCPATH", locales.path());
  // Guards against a pass by the ASCII fallback: the table gives the same results there, so it
  // could not reveal that the locale was not found.
  ASSERT_TRUE(localeAvailable("en_US.UTF8"));
  expectConversions();
}

// The rejected characters include the direct neighbours of the three ranges, such as '/' and ':'
// around the digits, to catch bounds that are off by one. '\xff' is negative where char is signed,
// which matters if it is used as an index.
TEST(HexDigitValue, DigitsOfEitherCaseAndNothingElse) {
  struct Row {
    char c;
    int value;
  } const rows[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},   {':', -1},
                    {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1}};
  for (auto const& row : rows) EXPECT_EQ(util::hexDigitValue(row.c), row.value) << "character " << int(row.c);
}

}  // namespace
