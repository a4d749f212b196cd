/*
 * Checks the conversion between wide strings holding UTF-16 units and UTF-8. Well-formed text is
 * compared in both directions from one table. Malformed text has a separate test for each
 * direction, because the two treat it differently and the result does not convert back.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EncodingCase {
  char const* name;
  std::wstring wide;
  std::string utf8;
};

// Both directions agree on well-formed text.
EncodingCase const kWellFormed[] = {
    {"empty", L"", ""},
    {"ASCII", L"launcher", "launcher"},
    {"two-byte sequence", std::wstring{0x00E9}, "\xc3\xa9"},
    {"three-byte sequence", std::wstring{0x20AC}, "\xe2\x82\xac"},
    {"surrogate pair is one code point", std::wstring{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
    {"mixed", std::wstring{L'a', 0x00FC, L'/', 0xD83D, 0xDE00, L'z'}, "a\xc3\xbc/\xf0\x9f\x98\x80z"},
    {"NUL inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
};

// The pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, hence the four bytes f0
// 9f 98 80.
TEST(TextEncoding, ConvertsWellFormedTextBothWays) {
  for (auto const& c : kWellFormed) {
    EXPECT_EQ(orvane::platform::narrow(c.wide), c.utf8) << c.name;
    EXPECT_EQ(orvane::platform::widen(c.utf8), c.wide) << c.name;
  }
}

// A surrogate without its partner is encoded like any other three-byte value: DC00 becomes ed b0
// 80.
TEST(TextEncoding, NarrowPassesLoneSurrogatesThroughAndStopsAtTheEnd) {
  EncodingCase const cases[] = {
      {"lone trail surrogate", std::wstring{0xDC00}, "\xed\xb0\x80"},
      {"lead surrogate as the last unit", std::wstring{L'A', 0xD800}, "A\xed\xa0\x80"},
      {"only a lead surrogate", std::wstring{0xDBFF}, "\xed\xaf\xbf"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(orvane::platform::narrow(c.wide), c.utf8) << c.name;
  }
}

// The whole cut-off sequence yields one U+FFFD, not one for each byte.
TEST(TextEncoding, WidenEndsACutOffSequenceWithAReplacementCharacter) {
  EncodingCase const cases[] = {
      {"cut three-byte sequence", std::wstring{0xFFFD}, "\xe2\x82"},
      {"cut four-byte sequence after text", std::wstring{L'A', 0xFFFD}, "A\xf0\x9f\x98"},
      {"lone lead byte at the end", std::wstring{L'x', 0xFFFD}, "x\xc3"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(orvane::platform::widen(c.utf8), c.wide) << c.name;
  }
}

}  // namespace
