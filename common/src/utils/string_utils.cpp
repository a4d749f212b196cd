#include "utils/string_utils.h"

#include <functional>
#include <memory>
#include <type_traits>

#include "utils/c_locale_functions.h"

namespace util {

std::string escapeControlCharacters(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char const c : text) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}
namespace {

constexpr char const* kConversionLocale = "en_US.UTF8";

// unique_ptr skips its deleter for a null handle, so freelocale runs only when newlocale
// succeeded.
struct LocaleDeleter {
  void operator()(locale_t locale) const { freelocale(locale); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// The comparisons, the ordering and trim() use the "C" locale's answers, spelled out, so that a
// later setlocale() cannot reorder the keys of a map that is already filled.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// newlocale reports a missing locale as a null handle instead of throwing, which keeps the
// fallback cheap on hosts where only C and C.UTF-8 are installed.
template <typename Convert, typename Fallback>
std::string convertCase(std::string_view text, Convert convert, Fallback fallback) {
  std::string result(text);
  LocalePtr locale(newlocale(LC_CTYPE_MASK, kConversionLocale, static_cast<locale_t>(nullptr)));
  for (char& c : result) {
    // The unsigned char cast matters: the locale functions accept only unsigned char values or
    // EOF, and a negative char would be undefined behaviour.
    c = locale ? static_cast<char>(convert(static_cast<unsigned char>(c), locale.get())) : fallback(c);
  }
  return result;
}

bool isTrimmedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string toLower(std::string_view text) {
  return convertCase(
      text, [](int c, locale_t l) { return tolower_l(c, l); }, asciiLower);
}

std::string toUpper(std::string_view text) {
  return convertCase(
      text, [](int c, locale_t l) { return toupper_l(c, l); }, asciiUpper);
}

bool compareNoCase(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  // Whether plain char is signed depends on the platform; the cast fixes one order everywhere,
  // with 0xC3 as -61 before 'a' at 97.
  auto lowered = [](char c) { return static_cast<signed char>(asciiLower(c)); };
  std::size_t const common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    signed char const x = lowered(a[i]);
    signed char const y = lowered(b[i]);
    if (x != y) return x < y;
  }
  // With the common part equal, the shorter text sorts first: "ab" before "ABC". Equal lengths
  // give false, as a strict ordering requires.
  return a.size() < b.size();
}

std::uint64_t CaseInsensitiveHash::operator()(std::string_view text) const {
  return std::hash<std::string>{}(toLower(text));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  // For text that is all white space, begin reaches end, the second loop never runs and the result
  // is empty.
  std::size_t end = text.size();
  while (begin < end && isTrimmedSpace(text[begin])) ++begin;
  while (end > begin && isTrimmedSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> splitQuotedStrings(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool inQuotes = false;
  for (char const c : text) {
    if (!inQuotes && c == ' ') {
      tokens.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (c == '"') inQuotes = !inQuotes;
    current.push_back(c);
  }
  // Pushed even when empty, so "a " yields "a" and an empty token.
  tokens.push_back(std::move(current));
  return tokens;
}

}  // namespace util
