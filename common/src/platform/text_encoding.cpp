#include "platform/text_encoding.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>

namespace orvane::platform {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isLeadSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Bytes in the sequence that `lead` starts; 1 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

// The library's unchecked conversions read past the end of the input on a trailing lead
// surrogate or a cut-off UTF-8 sequence; the loops below stop at the end instead.
std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  auto inserter = std::back_inserter(out);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t code = static_cast<std::uint32_t>(wide[i]) & 0xFFFF;
    if (isLeadSurrogate(code) && i + 1 < wide.size()) {
      std::uint32_t const trail = static_cast<std::uint32_t>(wide[++i]) & 0xFFFF;
      code = (code << 10) + trail - ((0xD800u << 10) + 0xDC00u - 0x10000u);
    }
    inserter = utf8::unchecked::append(code, inserter);
  }
  return out;
}

std::wstring widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  auto it = text.begin();
  while (it != text.end()) {
    std::size_t const length = sequenceLength(static_cast<unsigned char>(*it));
    std::uint32_t code = kReplacement;
    if (static_cast<std::size_t>(text.end() - it) < length) {
      it = text.end();
    } else {
      code = utf8::unchecked::next(it);
    }
    if (code > 0xFFFF) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
  }
  return out;
}

}  // namespace orvane::platform
