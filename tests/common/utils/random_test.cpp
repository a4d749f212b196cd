#include "utils/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

bool isLowerHex(std::string const& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(GenerateHex, WritesTwoLowerCaseDigitsPerByte) {
  for (std::size_t const count : {0u, 1u, 3u, 16u, 1024u}) {
    std::string const hex = util::generateHex(count);
    EXPECT_EQ(hex.size(), 2 * count) << "count " << count;
    EXPECT_TRUE(isLowerHex(hex)) << "count " << count << ": " << hex;
  }
}

TEST(GenerateHex, PadsSmallBytesWithALeadingZero) {
  // 1024 bytes hold a value below 16 with near certainty; dropping its leading zero would make
  // the text shorter, and pairs must then still read back as bytes.
  std::string const hex = util::generateHex(1024);
  ASSERT_EQ(hex.size(), 2048u);
  bool sawSmall = false;
  for (std::size_t i = 0; i < hex.size(); i += 2) sawSmall |= hex[i] == '0';
  EXPECT_TRUE(sawSmall);
}

TEST(CreateHexId, GivesDistinct32DigitIds) {
  std::set<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    std::string const id = util::createHexId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(isLowerHex(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 64u);
}

TEST(RandomByte, SpansTheWholeByteRange) {
  int low = 255;
  int high = 0;
  std::set<int> seen;
  for (int i = 0; i < 4096; ++i) {
    int const value = util::randomByte();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 255);
    low = std::min(low, value);
    high = std::max(high, value);
    seen.insert(value);
  }
  // Each bound fails only with probability (15/16)^4096 or less.
  EXPECT_LT(low, 16);
  EXPECT_GE(high, 240);
  EXPECT_GT(seen.size(), 200u);
}

}  // namespace
