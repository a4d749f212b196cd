#include "trovel/sha1_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace trovel {
namespace {

// Digests (kept packed) next to texts that are no digest (kept as written): uppercase, one digit
// short or long, empty, labels.
std::vector<std::string> const kTexts = {
    "",
    "0000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000001",
    "000000000000000000000000000000000000000",
    "00000000000000000000000000000000000000000",
    "0f00000000000000000000000000000000000000",
    "9fffffffffffffffffffffffffffffffffffffff",
    "a000000000000000000000000000000000000000",
    "da39a3ee5e6b4b0d3255bfef95601890afd80709",
    "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
    "ffffffffffffffffffffffffffffffffffffffff",
    "abc",
    "a-lzma",
    std::string("n\0l", 3),
};

TEST(Sha1Text, KeepsEveryTextAsWritten) {
  for (std::string const& text : kTexts) {
    sha1_text const held(text);
    EXPECT_EQ(held.text(), text);
    EXPECT_EQ(std::string(held), text);
    EXPECT_EQ(held.empty(), text.empty()) << text;
    std::ostringstream out;
    out << held;
    EXPECT_EQ(out.str(), text);
  }
}

// Equality and order are those of the strings, for every pair, so a map keyed by these keeps
// the order of a map keyed by strings.
TEST(Sha1Text, ComparesAsTheStringsItStandsFor) {
  for (std::string const& a : kTexts) {
    for (std::string const& b : kTexts) {
      std::string const pair = "\"" + a + "\" vs \"" + b + "\"";
      EXPECT_EQ(sha1_text(a) == sha1_text(b), a == b) << pair;
      EXPECT_EQ(sha1_text(a) < sha1_text(b), a < b) << pair;
      EXPECT_EQ(sha1_text(a) > sha1_text(b), a > b) << pair;
    }
  }
  std::map<sha1_text, int> keyed;
  for (std::string const& text : kTexts) keyed[text] = 0;
  std::vector<std::string> order;
  for (auto const& [key, value] : keyed) order.push_back(key.text());
  std::vector<std::string> expected = kTexts;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(order, expected);
}

TEST(Sha1Text, CopiesAndMovesKeepTheTextAndLeaveTheSourceEmpty) {
  for (std::string const& text : kTexts) {
    sha1_text original(text);
    sha1_text copy(original);
    EXPECT_EQ(copy, original) << text;
    sha1_text assigned("abc");
    assigned = original;
    EXPECT_EQ(assigned.text(), text);
    assigned = assigned;  // NOLINT: a self-assignment keeps the text
    EXPECT_EQ(assigned.text(), text);

    sha1_text moved(std::move(copy));
    EXPECT_EQ(moved.text(), text);
    EXPECT_TRUE(copy.empty()) << text;  // NOLINT(bugprone-use-after-move)
    sha1_text target("0000000000000000000000000000000000000001");
    target = std::move(moved);
    EXPECT_EQ(target.text(), text);
    EXPECT_TRUE(moved.empty()) << text;  // NOLINT(bugprone-use-after-move)
  }
}

TEST(Sha1Text, ReadsOneWordFromAStream) {
  std::istringstream in(" da39a3ee5e6b4b0d3255bfef95601890afd80709 label");
  sha1_text first;
  sha1_text second;
  in >> first >> second;
  EXPECT_EQ(first.text(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(second.text(), "label");
}

// The point of the type: no more than the digest's bytes and a flag, with no heap block.
TEST(Sha1Text, ADigestTakesTwentyOneBytes) { EXPECT_EQ(sizeof(sha1_text), 21u); }

}  // namespace
}  // namespace trovel
