/*
 * Hashes two messages of equal length in lockstep on the SHA instructions. Sha256PairInto starts
 * both states from the same initial words, compresses the whole blocks where they lie, then
 * compresses the padded tails from local buffers. CompressPair holds the states in registers
 * between LoadState and StoreState, so the plain eight-word form exists only between its calls. A
 * processor check at static initialization picks this path or two Sha256Into calls, and the
 * functions with a target attribute may run only when it passed.
 */
#include "platform/core/sha256_pair.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "platform/core/sha256_blocks.h"

namespace zelk::core {
namespace {

using internal::kSha256Block;
using internal::kSha256Initial;
using internal::kSha256Round;

// SSSE3 is checked for the byte shuffle and alignr, SSE4.1 for the blend. A processor without one
// of the two CPUID leaves gets false.
bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// Until this initializer has run the value reads false, so a call from another static initializer
// takes the slower path.
const bool kAccelerated = HasShaExtensions();

// The eight state words of one stream in the order the round instructions want them: ABEF in
// one register, CDGH in the other.
struct Lane {
  __m128i abef;
  __m128i cdgh;
};

__attribute__((target("sha,sse4.1,ssse3"))) Lane LoadState(const uint32_t* state) {
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  abcd = _mm_shuffle_epi32(abcd, 0xB1);  // CDAB
  efgh = _mm_shuffle_epi32(efgh, 0x1B);  // HGFE
  // Lanes named from the top down: alignr puts A, B above E, F, and the blend puts C, D above G,
  // H.
  return {_mm_alignr_epi8(abcd, efgh, 8), _mm_blend_epi16(efgh, abcd, 0xF0)};
}

__attribute__((target("sha,sse4.1,ssse3"))) void StoreState(const Lane& lane, uint32_t* state) {
  const __m128i feba = _mm_shuffle_epi32(lane.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(lane.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Compresses `blocks` 64-byte blocks of each stream into its state, the two streams' rounds
// interleaved instruction by instruction.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressPair(uint32_t* state_a,
                                                              uint32_t* state_b,
                                                              const uint8_t* a, const uint8_t* b,
                                                              size_t blocks) {
  // Message words are big-endian, so this mask reverses the bytes of each 32-bit lane: 61 62 63 80
  // becomes 0x61626380.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  Lane x = LoadState(state_a);
  Lane y = LoadState(state_b);
  for (size_t n = 0; n < blocks; ++n, a += kSha256Block, b += kSha256Block) {
    // The state before the block is added back after its 64 rounds.
    const Lane x0 = x;
    const Lane y0 = y;
    __m128i wx[4];
    __m128i wy[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i& mx = wx[g & 3];
      __m128i& my = wy[g & 3];
      if (g < 4) {
        mx = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * g)),
                              swap);
        my = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * g)),
                              swap);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at a time; wx[g & 3]
        // still holds the words of group g - 4.
        const __m128i& px = wx[(g - 1) & 3];
        const __m128i& py = wy[(g - 1) & 3];
        // For g = 4 the alignr gives W[9..12], the W[t-7] terms. The msg2 step must come last,
        // since W[18] and W[19] depend on the new W[16] and W[17].
        mx = _mm_add_epi32(_mm_sha256msg1_epu32(mx, wx[(g - 3) & 3]),
                           _mm_alignr_epi8(px, wx[(g - 2) & 3], 4));
        my = _mm_add_epi32(_mm_sha256msg1_epu32(my, wy[(g - 3) & 3]),
                           _mm_alignr_epi8(py, wy[(g - 2) & 3], 4));
        mx = _mm_sha256msg2_epu32(mx, px);
        my = _mm_sha256msg2_epu32(my, py);
      }
      // An aligned load: kSha256Round must stay on a 16-byte boundary.
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Round + 4 * g));
      __m128i kx = _mm_add_epi32(mx, k);
      __m128i ky = _mm_add_epi32(my, k);
      // One instruction does two rounds with the low two words of kx and returns the new ABEF,
      // while the old ABEF serves as the new CDGH. So the two variables swap roles here, and the
      // second call, fed the upper two words, swaps them back.
      x.cdgh = _mm_sha256rnds2_epu32(x.cdgh, x.abef, kx);
      y.cdgh = _mm_sha256rnds2_epu32(y.cdgh, y.abef, ky);
      kx = _mm_shuffle_epi32(kx, 0x0E);
      ky = _mm_shuffle_epi32(ky, 0x0E);
      x.abef = _mm_sha256rnds2_epu32(x.abef, x.cdgh, kx);
      y.abef = _mm_sha256rnds2_epu32(y.abef, y.cdgh, ky);
    }
    x.abef = _mm_add_epi32(x.abef, x0.abef);
    x.cdgh = _mm_add_epi32(x.cdgh, x0.cdgh);
    y.abef = _mm_add_epi32(y.abef, y0.abef);
    y.cdgh = _mm_add_epi32(y.cdgh, y0.cdgh);
  }
  StoreState(x, state_a);
  StoreState(y, state_b);
}

}  // namespace

bool Sha256PairAccelerated() { return kAccelerated; }

void Sha256PairInto(const void* a, const void* b, size_t size, Sha256Digest& out_a,
                    Sha256Digest& out_b) {
  if (!kAccelerated) {
    Sha256Into(a, size, out_a);
    Sha256Into(b, size, out_b);
    return;
  }
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  uint32_t sa[8];
  uint32_t sb[8];
  std::memcpy(sa, kSha256Initial, sizeof(sa));
  std::memcpy(sb, kSha256Initial, sizeof(sb));
  const size_t whole = size / kSha256Block;
  CompressPair(sa, sb, pa, pb, whole);
  // Up to 63 left-over bytes, the 0x80 byte and the 8-byte length need at most 72 bytes, hence two
  // blocks. Equal sizes give equal block counts, so the second count is dropped.
  uint8_t ta[2 * kSha256Block];
  uint8_t tb[2 * kSha256Block];
  const size_t blocks = internal::PadSha256Tail(pa + whole * kSha256Block, size, ta);
  internal::PadSha256Tail(pb + whole * kSha256Block, size, tb);
  CompressPair(sa, sb, ta, tb, blocks);
  internal::WriteSha256Digest(sa, out_a);
  internal::WriteSha256Digest(sb, out_b);
}

}  // namespace zelk::core
