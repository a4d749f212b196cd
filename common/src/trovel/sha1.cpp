/*
 * Computes SHA-1 incrementally: input is cut into 64-byte blocks that a block function folds into
 * five 32-bit words, and a tail shorter than a block waits in a buffer for the next call. The file
 * overload feeds its chunks through the same path, and the static helpers wrap a fresh object
 * around one input. Finishing pads the tail, writes the words out as hexadecimal and resets the
 * object.
 */
#include "trovel/sha1.h"

#include <algorithm>

#include "filesystem/base_filesystem.h"
#include "trovel/sha1_transform.h"

namespace trovel {
namespace {

constexpr std::size_t kBlock = 64;

unsigned char const* bytesOf(char const* text) { return reinterpret_cast<unsigned char const*>(text); }

}  // namespace

SHA1::SHA1() { reset(); }

void SHA1::reset() {
  digest[0] = 0x67452301;
  digest[1] = 0xEFCDAB89;
  digest[2] = 0x98BADCFE;
  digest[3] = 0x10325476;
  digest[4] = 0xC3D2E1F0;
  buffer.clear();
  transforms = 0;
}

void SHA1::update(std::string const& bytes) { update(bytes.data(), bytes.size()); }

void SHA1::update(char const* bytes, std::size_t size) {
  Sha1BlockFunction const transform = sha1ActiveTransform();
  if (!buffer.empty()) {
    std::size_t const take = std::min(size, kBlock - buffer.size());
    buffer.append(bytes, take);
    bytes += take;
    size -= take;
    // Still short of a block, so the input is used up and the digest stays untouched.
    if (buffer.size() < kBlock) return;
    transform(digest, bytesOf(buffer.data()), 1);
    ++transforms;
    buffer.clear();
  }
  // Whole blocks straight from the caller's bytes, without copying.
  std::size_t const blocks = size / kBlock;
  if (blocks > 0) {
    transform(digest, bytesOf(bytes), blocks);
    transforms += blocks;
    bytes += blocks * kBlock;
    size -= blocks * kBlock;
  }
  // Fewer than 64 bytes are left here, which final() relies on when it pads.
  buffer.append(bytes, size);
}

bool SHA1::update(orvane::filesystem::base_filesystem const& fs, orvane::filesystem::path const& file,
                  std::error_code& ec) {
  ec.clear();
  orvane::filesystem::file_handle handle = fs.open_file(file, "rb", ec);
  if (ec || !handle.is_open()) return false;

  bool ok = true;
  std::string chunk;
  for (;;) {
    if (!fs.read_file(handle, chunk, kReadChunk, ec)) {
      ok = false;
      break;
    }
    // An empty chunk after a successful read marks the end of the file.
    if (chunk.empty()) break;
    update(chunk);
  }
  // A separate code keeps closing from overwriting a read error in ec.
  std::error_code ignored;
  fs.close_file(handle, ignored);
  return ok;
}

std::string SHA1::final() {
  // Taken before padding, since the length must count message bytes only.
  std::uint64_t const bits = (transforms * kBlock + buffer.size()) * 8;
  buffer.push_back(static_cast<char>(0x80));
  // The last 8 bytes hold the length. With 55 bytes buffered, the marker makes 56 and one block
  // suffices; with 56 it makes 57, so a second block is needed.
  std::size_t const padded = buffer.size() <= kBlock - 8 ? kBlock : 2 * kBlock;
  buffer.resize(padded - 8, '\0');
  for (int shift = 56; shift >= 0; shift -= 8) buffer.push_back(static_cast<char>((bits >> shift) & 0xFF));
  sha1ActiveTransform()(digest, bytesOf(buffer.data()), padded / kBlock);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(40, '0');
  for (int word = 0; word < 5; ++word)
    for (int nibble = 0; nibble < 8; ++nibble)
      text[word * 8 + nibble] = kHex[(digest[word] >> (28 - 4 * nibble)) & 0xF];
  reset();
  return text;
}

std::string SHA1::from_string(std::string const& bytes) {
  SHA1 sha;
  sha.update(bytes);
  return sha.final();
}

std::optional<std::string> SHA1::from_file(orvane::filesystem::base_filesystem const& fs,
                                           orvane::filesystem::path const& file, std::error_code& ec) {
  SHA1 sha;
  if (!sha.update(fs, file, ec)) return std::nullopt;
  return sha.final();
}

bool isSha1Text(std::string_view text) {
  if (text.size() != 40) return false;
  // Without a branch per character: in random hexadecimal, digits and letters would mispredict
  // about every other test, and a warm inspection checks every digest of the hash cache.
  unsigned outside = 0;
  for (char const c : text) {
    auto const byte = static_cast<unsigned char>(c);
    // The cast back to unsigned char wraps characters below the range to large values: '/' minus
    // '0' gives 255, which fails the test.
    outside |= static_cast<unsigned>(static_cast<unsigned char>(byte - '0') > 9) &
               static_cast<unsigned>(static_cast<unsigned char>(byte - 'a') > 5);
  }
  return outside == 0;
}

}  // namespace trovel
