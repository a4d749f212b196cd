/*
 * Stores a text in 20 bytes, either as a packed digest or as a heap pointer followed by a length,
 * with `packed` telling which reading applies. The text constructor picks the form through
 * isSha1Text. The pointer form is written by setOther, read through otherChars and otherLength,
 * and released by freeOther. Zeroed bytes with `packed` false read as a null pointer and length 0,
 * so default and moved-from values are the empty text and own nothing.
 */
#include "trovel/sha1_text.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

#include "trovel/sha1.h"

namespace trovel {

namespace {

// Holds only for '0' to '9' and 'a' to 'f', so callers check the text first; 'c' gives 99 - 97 +
// 10 = 12.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

sha1_text::sha1_text() noexcept : bytes{}, packed(false) {}

sha1_text::sha1_text(std::string_view text) : bytes{}, packed(false) {
  if (isSha1Text(text)) {
    for (std::size_t i = 0; i < kDigestBytes; ++i) {
      // The first digit goes into the high nibble: "7f" becomes 7 << 4 | 15 = 0x7f.
      bytes[i] = static_cast<unsigned char>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
    }
    packed = true;
  } else {
    setOther(text);
  }
}

sha1_text::sha1_text(sha1_text const& other) : bytes{}, packed(other.packed) {
  if (packed) {
    std::memcpy(bytes, other.bytes, kDigestBytes);
  } else {
    setOther(std::string_view(other.otherChars(), other.otherLength()));
  }
}

sha1_text::sha1_text(sha1_text&& other) noexcept : packed(other.packed) {
  std::memcpy(bytes, other.bytes, kDigestBytes);
  // The moved-from value is the empty text, owning nothing.
  std::memset(other.bytes, 0, kDigestBytes);
  other.packed = false;
}

sha1_text& sha1_text::operator=(sha1_text const& other) {
  // The copy is made before anything is released, so a failed allocation leaves the old value
  // intact.
  if (this != &other) *this = sha1_text(other);
  return *this;
}

sha1_text& sha1_text::operator=(sha1_text&& other) noexcept {
  if (this != &other) {
    // Must come first: the pointer to free lives in `bytes`, and `packed` tells whether there is
    // one.
    freeOther();
    std::memcpy(bytes, other.bytes, kDigestBytes);
    packed = other.packed;
    std::memset(other.bytes, 0, kDigestBytes);
    other.packed = false;
  }
  return *this;
}

sha1_text::~sha1_text() { freeOther(); }

std::string sha1_text::text() const {
  if (!packed) return std::string(otherChars(), otherLength());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * kDigestBytes, '0');
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return hex;
}

char const* sha1_text::otherChars() const {
  char const* chars = nullptr;
  std::memcpy(&chars, bytes, sizeof chars);
  return chars;
}

std::uint32_t sha1_text::otherLength() const {
  std::uint32_t length = 0;
  std::memcpy(&length, bytes + sizeof(char*), sizeof length);
  return length;
}

// Overwrites `bytes` without freeing a previous pointer, so it is called only from constructors.
void sha1_text::setOther(std::string_view text) {
  char* chars = nullptr;
  if (!text.empty()) {
    chars = new char[text.size()];
    std::memcpy(chars, text.data(), text.size());
  }
  auto const length = static_cast<std::uint32_t>(text.size());
  std::memcpy(bytes, &chars, sizeof chars);
  std::memcpy(bytes + sizeof chars, &length, sizeof length);
}

void sha1_text::freeOther() {
  // Deleting the null pointer of an empty text does nothing.
  if (!packed) delete[] otherChars();
}

bool operator==(sha1_text const& a, sha1_text const& b) {
  // A packed text is 40 lowercase hexadecimal digits, which no other text is.
  if (a.packed != b.packed) return false;
  if (a.packed) return std::memcmp(a.bytes, b.bytes, sha1_text::kDigestBytes) == 0;
  return std::string_view(a.otherChars(), a.otherLength()) == std::string_view(b.otherChars(), b.otherLength());
}

std::strong_ordering operator<=>(sha1_text const& a, sha1_text const& b) {
  // Digits compare as the nibbles they stand for, so the bytes order as the texts do.
  if (a.packed && b.packed) return std::memcmp(a.bytes, b.bytes, sha1_text::kDigestBytes) <=> 0;
  // With at least one unpacked side, both are expanded to strings; the empty text sorts before
  // every digest.
  return a.text().compare(b.text()) <=> 0;
}

std::ostream& operator<<(std::ostream& out, sha1_text const& sha1) { return out << sha1.text(); }

std::istream& operator>>(std::istream& in, sha1_text& sha1) {
  std::string word;
  // When no word can be read, `sha1` keeps its old value.
  if (in >> word) sha1 = sha1_text(word);
  return in;
}

}  // namespace trovel
