// Byte-string helpers shared across the code base: case conversion, case-insensitive
// comparison and hashing, trimming, and splitting of a command text on unquoted spaces.
// Every function is a pure function of its arguments and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// `text` with every control character (bytes 0x00-0x1F and 0x7F) written as "\xHH" (two
// lowercase hexadecimal digits), so that it cannot break or forge a line where it is shown.
std::string escapeControlCharacters(std::string_view text);

// Lower-case copy of `text`, converted byte by byte through the "en_US.UTF8" locale; when the
// host lacks that locale, ASCII letters are converted and every other byte is kept.
std::string toLower(std::string_view text);
// Upper-case counterpart of toLower, with the same fallback.
std::string toUpper(std::string_view text);

// True when both texts have the same length and agree byte by byte after the "C" locale's
// toupper(), which converts ASCII letters only.
bool compareNoCase(std::string_view a, std::string_view b);

// Equality predicate with the semantics of compareNoCase.
struct CaseInsensitiveCompare {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compareNoCase(a, b); }
};

// Strict weak ordering on the bytes after the "C" locale's tolower() (ASCII letters only),
// compared as signed 8-bit values (so bytes above 0x7F sort before ASCII). Transparent, so maps keyed by std::string
// accept string_views.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Hash of toLower(text); agrees with CaseInsensitiveCompare for ASCII text.
struct CaseInsensitiveHash {
  using is_transparent = void;
  std::uint64_t operator()(std::string_view text) const;
};

// True when `text` begins with exactly the bytes of `prefix`; an empty prefix always matches.
bool startsWith(std::string_view text, std::string_view prefix);

// `text` without leading and trailing white space (space, \t, \n, \v, \f, \r); bytes above
// 0x7F never count as white space.
std::string trim(std::string_view text);

// The value of one hexadecimal digit (either case); -1 for any other character.
[[nodiscard]] int hexDigitValue(char c);

// Splits on spaces (0x20) outside double quotes. Quotes stay in the tokens, every unquoted space
// ends a token (so n spaces give n + 1 tokens, empty ones included), an unclosed quote runs to
// the end, and other white space does not separate. The empty text gives one empty token.
std::vector<std::string> splitQuotedStrings(std::string_view text);

}  // namespace util
