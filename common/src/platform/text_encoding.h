// Conversion between UTF-8 text and UTF-16 text held one code unit per wide character.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// UTF-16 to UTF-8 without validation: a surrogate pair becomes one code point, a lone
// surrogate is encoded as it is. Only the low 16 bits of each wide character are read.
std::string narrow(std::wstring_view wide);

// UTF-8 to UTF-16 without validation: code points above U+FFFF become surrogate pairs. A
// sequence cut off by the end of the text becomes U+FFFD instead of reading past the end.
std::wstring widen(std::string_view text);

}  // namespace orvane::platform
