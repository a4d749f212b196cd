// The x86 SHA extensions form of the SHA-1 compression function. Only this file is compiled
// for them, through target attributes on its functions, so the rest of the program runs on any
// x86-64 processor; sha1ExtensionsAvailable() decides at run time whether it may be called.
#include <cpuid.h>
#include <immintrin.h>

#include "trovel/sha1_transform.h"

namespace trovel {
namespace {

// Group I of four rounds (0 to 19), then the groups after it, unrolled at compile time so that
// every message register and round function is fixed. w[0..3] hold the message words of the
// last four groups by index modulo 4, and W[I] = msg2(msg1(W[I-4], W[I-3]) ^ W[I-2], W[I-1]).
// `previous` is the state before the group just done: this group's e is derived from its a.
template <int I>
__attribute__((target("sha,sse4.1"), always_inline)) inline void groups(__m128i& abcd, __m128i& previous,
                                                                        __m128i (&w)[4]) {
  if constexpr (I >= 4)
    w[I % 4] =
        _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[I % 4], w[(I + 1) % 4]), w[(I + 2) % 4]), w[(I + 3) % 4]);
  __m128i const e = _mm_sha1nexte_epu32(previous, w[I % 4]);
  previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
  if constexpr (I < 19) groups<I + 1>(abcd, previous, w);
}

}  // namespace

__attribute__((target("sha,sse4.1"))) void sha1TransformExtensions(std::uint32_t state[5], unsigned char const* data,
                                                                   std::size_t blocks) {
  __m128i const byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // The instructions keep a in the highest lane.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i const*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    __m128i const abcdBefore = abcd;
    __m128i const eBefore = e;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(data + 16 * i)), byteSwap);

    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, w[0]), 0);
    groups<1>(abcd, previous, w);

    e = _mm_sha1nexte_epu32(previous, eBefore);
    abcd = _mm_add_epi32(abcd, abcdBefore);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

bool sha1ExtensionsAvailable() {
  static bool const available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    bool const ssse3 = (ecx & bit_SSSE3) != 0;
    bool const sse41 = (ecx & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    bool const sha = (ebx & bit_SHA) != 0;
    return ssse3 && sse41 && sha;
  }();
  return available;
}

}  // namespace trovel
