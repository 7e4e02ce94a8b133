#include "platform/core/sha256_pair.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace zelk::core {
namespace {

constexpr size_t kBlock = 64;

alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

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
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  Lane x = LoadState(state_a);
  Lane y = LoadState(state_b);
  for (size_t n = 0; n < blocks; ++n, a += kBlock, b += kBlock) {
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
        mx = _mm_add_epi32(_mm_sha256msg1_epu32(mx, wx[(g - 3) & 3]),
                           _mm_alignr_epi8(px, wx[(g - 2) & 3], 4));
        my = _mm_add_epi32(_mm_sha256msg1_epu32(my, wy[(g - 3) & 3]),
                           _mm_alignr_epi8(py, wy[(g - 2) & 3], 4));
        mx = _mm_sha256msg2_epu32(mx, px);
        my = _mm_sha256msg2_epu32(my, py);
      }
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g));
      __m128i kx = _mm_add_epi32(mx, k);
      __m128i ky = _mm_add_epi32(my, k);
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

// The padded last one or two blocks of a message of `size` bytes whose whole blocks are already
// compressed: its remaining bytes, 0x80, zeros and the length in bits. Returns the block count.
size_t PadTail(const uint8_t* tail, size_t size, uint8_t (&out)[2 * kBlock]) {
  const size_t rest = size % kBlock;
  const size_t blocks = rest + 9 <= kBlock ? 1 : 2;
  std::memset(out, 0, sizeof(out));
  // An empty message may come without storage (a null pointer), which memcpy may not see.
  if (rest > 0) std::memcpy(out, tail, rest);
  out[rest] = 0x80;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) out[blocks * kBlock - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  return blocks;
}

void WriteDigest(const uint32_t* state, Sha256Digest& out) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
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
  std::memcpy(sa, kInitial, sizeof(sa));
  std::memcpy(sb, kInitial, sizeof(sb));
  const size_t whole = size / kBlock;
  CompressPair(sa, sb, pa, pb, whole);
  uint8_t ta[2 * kBlock];
  uint8_t tb[2 * kBlock];
  const size_t blocks = PadTail(pa + whole * kBlock, size, ta);
  PadTail(pb + whole * kBlock, size, tb);
  CompressPair(sa, sb, ta, tb, blocks);
  WriteDigest(sa, out_a);
  WriteDigest(sb, out_b);
}

}  // namespace zelk::core
