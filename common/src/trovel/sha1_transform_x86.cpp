// The x86 SHA extensions form of the SHA-1 compression function. Only this file is compiled
// for them, through target attributes on its functions, so the rest of the program runs on any
// x86-64 processor; sha1ExtensionsAvailable() decides at run time whether it may be called.
#include <cpuid.h>
#include <immintrin.h>

#include "trovel/sha1_transform.h"

namespace trovel {
namespace {

// Message words of group `i` (four rounds each) from the four before it, held in w[0..3] by
// their index modulo 4: W[i] = msg2(msg1(W[i-4], W[i-3]) ^ W[i-2], W[i-1]).
__attribute__((target("sha,sse4.1"), always_inline)) inline void schedule(__m128i (&w)[4], int i) {
  w[i & 3] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i & 3], w[(i + 1) & 3]), w[(i + 2) & 3]),
                                w[(i + 3) & 3]);
}

// Groups first..last (inclusive) of four rounds with mixing function `Function`. `previous`
// holds the state before the group just done: the next group's e is derived from its a.
template <int Function>
__attribute__((target("sha,sse4.1"), always_inline)) inline void groups(__m128i& abcd, __m128i& previous,
                                                                        __m128i (&w)[4], int first, int last) {
  for (int i = first; i <= last; ++i) {
    if (i >= 4) schedule(w, i);
    __m128i const e = _mm_sha1nexte_epu32(previous, w[i & 3]);
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, Function);
  }
}

}  // namespace

__attribute__((target("sha,sse4.1"))) void sha1TransformExtensions(std::uint32_t state[5],
                                                                   unsigned char const* data, std::size_t blocks) {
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
    groups<0>(abcd, previous, w, 1, 4);
    groups<1>(abcd, previous, w, 5, 9);
    groups<2>(abcd, previous, w, 10, 14);
    groups<3>(abcd, previous, w, 15, 19);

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
