#include "sentry/report_text.h"

#include <gtest/gtest.h>

#include <set>

namespace sentry {
namespace {

TEST(GenerateId, IsThirtyTwoLowercaseHexDigitsWithAFourAtIndexTwelve) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto const id = generateId();
    // A wrong length ends the test here, because the next check indexes into the id.
    ASSERT_EQ(id.size(), 32u) << id;
    // Index 12 is the version digit of a UUID written without hyphens, and 4 marks a random one.
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Each id comes from a freshly seeded generator; repeats would mean the seed is not random.
  EXPECT_GT(seen.size(), 195u);
}

TEST(GenerateId, DrawsEveryHexDigit) {
  std::set<char> digits;
  // A hundred ids give 3200 characters, so a digit missing by pure chance is practically
  // impossible.
  for (int i = 0; i < 100; ++i)
    for (char c : generateId()) digits.insert(c);
  EXPECT_EQ(digits.size(), 16u);
}

struct ReplaceCase {
  // Becomes the test name's suffix, so it must be unique and hold only letters, digits and
  // underscores.
  char const* name;
  std::string text;
  // Order counts: with "/home" first, "/home/bob/x" becomes ".../bob/x" and the longer entry finds
  // nothing left to match.
  std::vector<std::string> list;
  std::string expected;
};

class FilterBlacklistedString : public testing::TestWithParam<ReplaceCase> {};

TEST_P(FilterBlacklistedString, ReplacesLeftToRightWithoutRescanning) {
  auto const& c = GetParam();
  EXPECT_EQ(filterBlacklistedString(c.text, c.list, "..."), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterBlacklistedString,
    testing::Values(ReplaceCase{"Overlap", "aaa", {"aa"}, "...a"},
                    ReplaceCase{"EveryOccurrence", "/home/bob/x and /home/bob/y", {"/home/bob"}, ".../x and .../y"},
                    ReplaceCase{"ListOrderMatters", "/home/bob/x", {"/home", "/home/bob"}, ".../bob/x"},
                    ReplaceCase{"LongerEntryFirst", "/home/bob/x", {"/home/bob", "/home"}, ".../x"},
                    // The inserted "..." is not scanned again, even when it matches the entry.
                    ReplaceCase{"InsertedTextNotRescanned", "x.y", {"."}, "x...y"},
                    ReplaceCase{"EmptyEntryChangesNothing", "abc", {""}, "abc"},
                    ReplaceCase{"NoMatch", "abc", {"abcd"}, "abc"},
                    ReplaceCase{"DoubledBackslashes", R"(C:\\Users\\bob\\x)", {R"(C:\\Users\\bob)"}, R"(...\\x)"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ReplaceAll, ReplacementContainingTheSearchTextTerminates) {
  // The search has to go on behind the inserted text, or it would find the new "-" again without
  // end.
  EXPECT_EQ(replaceAll("a-b-c", "-", "--"), "a--b--c");
  EXPECT_EQ(replaceAll(R"(a\b\\c)", "\\", "\\\\"), R"(a\\b\\\\c)");
}

struct CulpritCase {
  char const* name;
  std::string text;
  std::string culprit;
  std::string message;  // for the text unfiltered
};

class CulpritAndMessage : public testing::TestWithParam<CulpritCase> {};

TEST_P(CulpritAndMessage, AreDerivedFromTheReportLine) {
  auto const& c = GetParam();
  // The culprit lies between the last ": " before the first "]" and that bracket. The colons
  // inside a time have no space after them, so "05:06:07" does not split.
  auto const culprit = details::culpritOf(c.text);
  EXPECT_EQ(culprit, c.culprit);
  EXPECT_EQ(details::messageOf(c.text, culprit), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CulpritAndMessage,
    testing::Values(CulpritCase{"ReportPrefix", "[Error: name.ext(120)] something failed", "name.ext(120)",
                                "name.ext(120) something failed"},
                    CulpritCase{"LogLineWithTime",
                                "[Error: 2021-03-04 05:06:07.123456: name.ext(120)] something failed", "name.ext(120)",
                                "name.ext(120) something failed"},
                    CulpritCase{"NoBracket", "plain text: here", "", "plain text: here"},
                    CulpritCase{"NoSeparatorBeforeBracket", "[Error] text", "", " text"},
                    CulpritCase{"EmptyBetween", "[Error: ] text", "", " text"},
                    CulpritCase{"SeparatorOnlyAfterBracket", "a] b: c", "", " b: c"},
                    // A bracket with fewer than two characters after it keeps the text as it is.
                    CulpritCase{"BracketNearEnd", "[Error: f.cpp(1)] ", "f.cpp(1)", "[Error: f.cpp(1)] "},
                    CulpritCase{"BracketWithTail", "[Error: f.cpp(1)] x", "f.cpp(1)", "f.cpp(1) x"},
                    CulpritCase{"EmptyText", "", "", ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CulpritAndMessage, EmptyFilteredTextGivesTheCulprit) { EXPECT_EQ(details::messageOf("", "f.cpp(3)"), "f.cpp(3)"); }

TEST(CreateAuthHeader, NamesVersionKeyAndClient) {
  EXPECT_EQ(details::createAuthHeader("0123abcd", "sentry-light-native/0.1"),
            "Sentry sentry_version=7, sentry_key=0123abcd, sentry_client=sentry-light-native/0.1");
}

TEST(Clock, MillisAndSecondsAgree) {
  auto const seconds = secondsSinceEpoch();
  // Read second, so it is not the earlier one. Readings at 5.999 s and 6.001 s give 5 and 6001 /
  // 1000 = 6, hence the allowed difference of 1.
  auto const millis = millisSinceEpoch();
  EXPECT_GT(seconds, 1600000000);
  EXPECT_LE(seconds, millis / 1000);
  EXPECT_LE(millis / 1000 - seconds, 1);
}

}  // namespace
}  // namespace sentry
