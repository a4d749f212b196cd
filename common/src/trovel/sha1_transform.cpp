/*
 * Compresses 64-byte blocks into the five chaining words in portable C++, and holds the
 * process-wide choice between this form and the extensions one. That choice is a single atomic
 * function pointer, set from the processor check on first use, read by sha1ActiveTransform and
 * replaced by sha1ForceTransform.
 */
#include "trovel/sha1_transform.h"

#include <atomic>

namespace trovel {
namespace {

// `bits` must be 1 to 31, since 0 would shift by the full width of 32, which is undefined.
constexpr std::uint32_t rotl(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

std::uint32_t loadBigEndian(unsigned char const* bytes) {
  // Each byte is widened before shifting, so a high bit never lands in a signed int's sign; bytes
  // 01 02 03 04 give 0x01020304 on any host.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// Four groups of twenty rounds, each with its own mixing function and constant.
template <int Group>
inline void rounds(std::uint32_t (&w)[16], std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                   std::uint32_t& e) {
  for (int t = Group * 20; t < Group * 20 + 20; ++t) {
    std::uint32_t word;
    if (t < 16) {
      word = w[t];
    } else {
      // `w` is a ring of the last 16 words: modulo 16, t + 13, t + 8 and t + 2 are t - 3, t - 8
      // and t - 14, and slot t still holds word t - 16. Round 16 reads slots 13, 8, 2 and 0, then
      // overwrites slot 0.
      word = rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      w[t & 15] = word;
    }
    std::uint32_t mixed;
    std::uint32_t constant;
    if constexpr (Group == 0) {
      mixed = (b & c) | (~b & d);
      constant = 0x5A827999;
    } else if constexpr (Group == 2) {
      mixed = (b & c) | (b & d) | (c & d);
      constant = 0x8F1BBCDC;
    } else {
      mixed = b ^ c ^ d;
      constant = Group == 1 ? 0x6ED9EBA1 : 0xCA62C1D6;
    }
    // Computed before the shifts below, which overwrite the values it needs; the unsigned sum
    // wraps modulo 2^32, as SHA-1 requires.
    std::uint32_t const next = rotl(a, 5) + mixed + e + constant + word;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = next;
  }
}

Sha1BlockFunction initialTransform() {
  return sha1ExtensionsAvailable() ? sha1TransformExtensions : sha1TransformPortable;
}

std::atomic<Sha1BlockFunction>& activeTransform() {
  static std::atomic<Sha1BlockFunction> active{initialTransform()};
  return active;
}

}  // namespace

void sha1TransformPortable(std::uint32_t state[5], unsigned char const* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(data + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // The groups must run in this order, because each continues the message words and the state
    // the previous one left.
    rounds<0>(w, a, b, c, d, e);
    rounds<1>(w, a, b, c, d, e);
    rounds<2>(w, a, b, c, d, e);
    rounds<3>(w, a, b, c, d, e);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

// Relaxed order is enough: the pointer guards no other data, and a thread that still sees the old
// one computes the same digest.
Sha1BlockFunction sha1ActiveTransform() { return activeTransform().load(std::memory_order_relaxed); }

Sha1Transform sha1ActiveTransformKind() {
  return sha1ActiveTransform() == sha1TransformExtensions ? Sha1Transform::Extensions : Sha1Transform::Portable;
}

bool sha1ForceTransform(Sha1Transform kind) {
  if (kind == Sha1Transform::Extensions) {
    if (!sha1ExtensionsAvailable()) return false;
    activeTransform().store(sha1TransformExtensions, std::memory_order_relaxed);
  } else {
    activeTransform().store(sha1TransformPortable, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace trovel
