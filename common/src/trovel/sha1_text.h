// A SHA-1 as a release holds it, one per file and per download source: 40 lowercase hexadecimal
// digits are kept as their 20 bytes, inline; any other text (empty for a file that could not be
// hashed) is kept as written, on the heap. Texts compare and order as the strings they stand for,
// so maps keyed by them keep the order of string keys.
//
// A plain value; distinct objects may be used from different threads.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace trovel {

class sha1_text {
 public:
  sha1_text() noexcept;
  // Implicit: a release is filled from the strings that readers and hashers give.
  sha1_text(std::string_view text);                                          // NOLINT(google-explicit-constructor)
  sha1_text(std::string const& text) : sha1_text(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  sha1_text(char const* text) : sha1_text(std::string_view(text)) {}         // NOLINT(google-explicit-constructor)
  sha1_text(sha1_text const& other);
  sha1_text(sha1_text&& other) noexcept;
  sha1_text& operator=(sha1_text const& other);
  sha1_text& operator=(sha1_text&& other) noexcept;
  ~sha1_text();

  // The text as it was given.
  [[nodiscard]] std::string text() const;
  operator std::string() const { return text(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool empty() const { return !packed && otherLength() == 0; }

  friend bool operator==(sha1_text const& a, sha1_text const& b);
  friend std::strong_ordering operator<=>(sha1_text const& a, sha1_text const& b);

 private:
  static constexpr std::size_t kDigestBytes = 20;

  [[nodiscard]] char const* otherChars() const;
  [[nodiscard]] std::uint32_t otherLength() const;
  void setOther(std::string_view text);
  void freeOther();

  // The digest, or (not packed) a heap pointer and a 32-bit length copied in as bytes, so that
  // the whole value stays 21 bytes with no alignment of its own.
  unsigned char bytes[kDigestBytes];
  bool packed;
};

// The text, as written (not escaped: a release holds only digests and empty texts).
std::ostream& operator<<(std::ostream& out, sha1_text const& sha1);
// Reads one whitespace-delimited word.
std::istream& operator>>(std::istream& in, sha1_text& sha1);

}  // namespace trovel
