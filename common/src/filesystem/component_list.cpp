#include "filesystem/component_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace orvane::filesystem {
namespace {

// A number takes 7 bits a byte, low bits first; the high bit of a byte says that more follow.
constexpr std::size_t kMaxNumberBytes = 10;

std::size_t numberBytes(std::size_t value) {
  std::size_t bytes = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++bytes;
  }
  return bytes;
}

// Writes `value` at out and returns the bytes written.
std::size_t putNumber(char* out, std::size_t value) {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<char>(value);
  return n;
}

// The same bytes in the opposite order, so that they are read from their end back.
std::size_t putNumberBackwards(char* out, std::size_t value) {
  std::size_t const n = putNumber(out, value);
  std::reverse(out, out + n);
  return n;
}

// The number at `at`; `bytes` receives how many bytes it took.
std::size_t readNumber(char const* at, std::size_t& bytes) {
  std::size_t value = 0;
  for (std::size_t i = 0;; ++i) {
    auto const part = static_cast<unsigned char>(at[i]);
    value |= std::size_t{part & 0x7fu} << (7 * i);
    if ((part & 0x80) == 0) {
      bytes = i + 1;
      return value;
    }
  }
}

// The number written backwards that ends just before `end`.
std::size_t readNumberBackwards(char const* end, std::size_t& bytes) {
  std::size_t value = 0;
  for (std::size_t i = 0;; ++i) {
    auto const part = static_cast<unsigned char>(end[-1 - static_cast<std::ptrdiff_t>(i)]);
    value |= std::size_t{part & 0x7fu} << (7 * i);
    if ((part & 0x80) == 0) {
      bytes = i + 1;
      return value;
    }
  }
}

int compareTexts(std::string_view a, std::string_view b) {
  // char_traits<char> compares bytes as unsigned char.
  int const c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string_view component_list::const_iterator::textSlow() const {
  std::size_t lengthBytes = 0;
  std::size_t const length = readNumber(bytes_ + offset_, lengthBytes);
  return std::string_view(bytes_ + offset_ + lengthBytes, length);
}

component_list::const_iterator& component_list::const_iterator::incrementSlow() {
  std::size_t lengthBytes = 0;
  std::size_t const length = readNumber(bytes_ + offset_, lengthBytes);
  offset_ += 2 * lengthBytes + length;
  ++index_;
  return *this;
}

component_list::const_iterator& component_list::const_iterator::decrementSlow() {
  std::size_t lengthBytes = 0;
  std::size_t const length = readNumberBackwards(bytes_ + offset_, lengthBytes);
  offset_ -= 2 * lengthBytes + length;
  --index_;
  return *this;
}

std::size_t component_list::entryBytes(std::size_t length) { return 2 * numberBytes(length) + length; }

std::size_t component_list::sizeSlow() const {
  std::size_t bytes = 0;
  return readNumber(bytes_.data(), bytes);
}

std::size_t component_list::headerBytesSlow() const {
  std::size_t bytes = 0;
  readNumber(bytes_.data(), bytes);
  return bytes;
}

std::string_view component_list::back() const {
  char const* const end = bytes_.data() + bytes_.size();
  std::size_t lengthBytes = 0;
  std::size_t const length = readNumberBackwards(end, lengthBytes);
  return std::string_view(end - lengthBytes - length, length);
}

void component_list::startWithCount(std::size_t count, std::size_t bytes) {
  char header[kMaxNumberBytes];
  std::size_t const headerLength = putNumber(header, count);
  bytes_.clear();
  bytes_.reserve(headerLength + bytes);
  bytes_.append(header, headerLength);
}

void component_list::appendEntry(std::string_view text) {
  char length[kMaxNumberBytes];
  std::size_t const lengthBytes = putNumber(length, text.size());
  bytes_.append(length, lengthBytes);
  bytes_.append(text);
  putNumberBackwards(length, text.size());
  bytes_.append(length, lengthBytes);
}

void component_list::setCount(std::size_t count) {
  char header[kMaxNumberBytes];
  std::size_t const headerLength = putNumber(header, count);
  bytes_.replace(0, headerBytes(), header, headerLength);
}

void component_list::assignSpan(const_iterator first, const_iterator last) {
  std::size_t const count = last.index_ - first.index_;
  if (count == 0) return;
  std::size_t const bytes = last.offset_ - first.offset_;
  startWithCount(count, bytes);
  bytes_.append(first.bytes_ + first.offset_, bytes);
}

bool component_list::holds(std::string_view text) const {
  return !text.empty() && std::less_equal<>()(bytes_.data(), text.data()) &&
         std::less<>()(text.data(), bytes_.data() + bytes_.size());
}

void component_list::push_back(std::string_view text) {
  if (holds(text)) {
    // Growing the buffer would leave the view pointing at freed bytes.
    std::string const copy(text);
    push_back(copy);
    return;
  }
  if (bytes_.empty()) {
    startWithCount(1, entryBytes(text.size()));
    appendEntry(text);
    return;
  }
  std::size_t const count = size();
  appendEntry(text);
  setCount(count + 1);
}

void component_list::pop_back() {
  std::size_t const count = size();
  if (count == 1) {
    bytes_.clear();
    return;
  }
  std::size_t lengthBytes = 0;
  std::size_t const length = readNumberBackwards(bytes_.data() + bytes_.size(), lengthBytes);
  bytes_.resize(bytes_.size() - 2 * lengthBytes - length);
  setCount(count - 1);
}

void component_list::replace_back(std::string_view text) {
  if (holds(text)) {
    // The old text is overwritten before the new one would be read.
    std::string const copy(text);
    replace_back(copy);
    return;
  }
  std::size_t lengthBytes = 0;
  std::size_t const length = readNumberBackwards(bytes_.data() + bytes_.size(), lengthBytes);
  bytes_.resize(bytes_.size() - 2 * lengthBytes - length);
  appendEntry(text);
}

void component_list::erase_first(size_type n) {
  if (n == 0) return;
  std::size_t const count = size();
  if (n >= count) {
    bytes_.clear();
    return;
  }
  std::size_t const kept = std::next(begin(), static_cast<difference_type>(n)).offset_;
  char header[kMaxNumberBytes];
  std::size_t const headerLength = putNumber(header, count - n);
  bytes_.replace(0, kept, header, headerLength);
}

void component_list::append(component_list const& other) {
  if (other.empty()) return;
  if (empty()) {
    bytes_ = other.bytes_;
    return;
  }
  std::size_t const total = size() + other.size();
  std::size_t const otherHeader = other.headerBytes();
  bytes_.append(other.bytes_, otherHeader, std::string::npos);
  setCount(total);
}

void component_list::reserve(size_type count, size_type bytes) {
  std::size_t const total = size() + count;
  std::size_t const headerGrowth = numberBytes(total) - (empty() ? 0 : headerBytes());
  bytes_.reserve(bytes_.size() + headerGrowth + 2 * count + bytes);
}

int component_list::compare(component_list const& other) const {
  const_iterator a = begin();
  const_iterator b = other.begin();
  const_iterator const aEnd = end();
  const_iterator const bEnd = other.end();
  for (; a != aEnd && b != bEnd; ++a, ++b) {
    if (int const c = compareTexts(*a, *b); c != 0) return c;
  }
  if (a == aEnd) return b == bEnd ? 0 : -1;
  return 1;
}

int component_list::compare_from_back(component_list const& other) const {
  // Walks the trailing lengths only: each text ends where its second length starts.
  char const* a = bytes_.data() + bytes_.size();
  char const* b = other.bytes_.data() + other.bytes_.size();
  for (std::size_t n = size(); n > 0; --n) {
    std::size_t aBytes = 1;
    std::size_t bBytes = 1;
    std::size_t aLength = static_cast<unsigned char>(a[-1]);
    std::size_t bLength = static_cast<unsigned char>(b[-1]);
    if ((aLength | bLength) >= 0x80) {
      aLength = readNumberBackwards(a, aBytes);
      bLength = readNumberBackwards(b, bBytes);
    }
    a -= aBytes + aLength;
    b -= bBytes + bLength;
    // memcmp compares bytes as unsigned char.
    if (int const c = std::memcmp(a, b, std::min(aLength, bLength)); c != 0) return c < 0 ? -1 : 1;
    if (aLength != bLength) return aLength < bLength ? -1 : 1;
    a -= aBytes;
    b -= bBytes;
  }
  return 0;
}

}  // namespace orvane::filesystem
