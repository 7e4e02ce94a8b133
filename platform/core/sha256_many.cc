#include "platform/core/sha256_many.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/core/check.h"
#include "platform/core/sha256_blocks.h"
#include "platform/core/sha256_pair.h"

// The lane compressions pass whole vectors only between functions that are always inlined into
// the one function compiled for their instruction set, so no vector crosses a call between
// code built for different instruction sets: GCC's warning that such calls changed their ABI
// does not apply here.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zelk::core {
namespace {

using internal::kSha256Block;
using internal::Sha256Way;

// One 32-bit word of each of 16 or 8 messages.
using U32x16 = uint32_t __attribute__((vector_size(64)));
using U32x8 = uint32_t __attribute__((vector_size(32)));

// The rounds, written once over GCC's vector types: each operator works on every lane, and the
// compiler emits the instructions of the instruction set of the function it is inlined into
// (rotations and three-input logic with AVX-512, shifts and two-input logic with AVX2).
template <int R, class V>
[[gnu::always_inline]] inline V Ror(const V& x) {
  return (x >> R) | (x << (32 - R));
}

// The 64 rounds of one block of every lane's message into s (state word j of every lane in
// s[j]). kScheduled: w holds word t of every lane's block in w[t] and is used up as the
// message schedule. Otherwise every lane's block is the same padding block, whose schedule
// with the round constants, kw[t] = K[t] + W[t], was worked out once for all lanes.
template <bool kScheduled, class V>
[[gnu::always_inline]] inline void CompressBlock(V (&s)[8], V (&w)[16],
                                                 const uint32_t (&kw)[64]) {
  V a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
  // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's b ^ c.
  V bc = b ^ c;
#pragma GCC unroll 64
  for (int t = 0; t < 64; ++t) {
    V k;
    if constexpr (kScheduled) {
      if (t >= 16) {
        const V& w2 = w[(t - 2) & 15];
        const V& w15 = w[(t - 15) & 15];
        w[t & 15] += (Ror<17>(w2) ^ Ror<19>(w2) ^ (w2 >> 10)) + w[(t - 7) & 15] +
                     (Ror<7>(w15) ^ Ror<18>(w15) ^ (w15 >> 3));
      }
      k = w[t & 15] + internal::kSha256Round[t];
    } else {
      k = V{} + kw[t];
    }
    const V t1 = (h + k) + ((g ^ (e & (f ^ g))) + (Ror<6>(e) ^ Ror<11>(e) ^ Ror<25>(e)));
    const V ab = a ^ b;
    const V t2 = (Ror<2>(a) ^ Ror<13>(a) ^ Ror<22>(a)) + (b ^ (ab & bc));
    bc = ab;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s[0] += a;
  s[1] += b;
  s[2] += c;
  s[3] += d;
  s[4] += e;
  s[5] += f;
  s[6] += g;
  s[7] += h;
}

// Word t of every lane's block into w[t], high byte first: each lane's 64 bytes at p[i] + at
// loaded as one row and byte-swapped, then the 16 x 16 words transposed.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline void LoadWords16(
    const uint8_t* const (&p)[16], size_t at, U32x16 (&w)[16]) {
  const __m512i swap =
      _mm512_broadcast_i32x4(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
  __m512i r[16];
  __m512i q[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(p[i] + at), swap);
  // Inside each 128-bit quarter, rows interleaved by words, then by pairs of words: quarter c
  // of r[4j + k] then holds word 4c + k of lanes 4j to 4j + 3.
#pragma GCC unroll 16
  for (int i = 0; i < 16; i += 2) {
    q[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    q[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
#pragma GCC unroll 16
  for (int j = 0; j < 16; j += 4) {
    r[j] = _mm512_unpacklo_epi64(q[j], q[j + 2]);
    r[j + 1] = _mm512_unpackhi_epi64(q[j], q[j + 2]);
    r[j + 2] = _mm512_unpacklo_epi64(q[j + 1], q[j + 3]);
    r[j + 3] = _mm512_unpackhi_epi64(q[j + 1], q[j + 3]);
  }
  // Quarter c of r[k], r[4 + k], r[8 + k] and r[12 + k], side by side, is word 4c + k.
#pragma GCC unroll 16
  for (int k = 0; k < 4; ++k) {
    const __m512i low01 = _mm512_shuffle_i32x4(r[k], r[4 + k], 0x44);
    const __m512i high01 = _mm512_shuffle_i32x4(r[8 + k], r[12 + k], 0x44);
    const __m512i low23 = _mm512_shuffle_i32x4(r[k], r[4 + k], 0xEE);
    const __m512i high23 = _mm512_shuffle_i32x4(r[8 + k], r[12 + k], 0xEE);
    w[k] = (U32x16)_mm512_shuffle_i32x4(low01, high01, 0x88);
    w[4 + k] = (U32x16)_mm512_shuffle_i32x4(low01, high01, 0xDD);
    w[8 + k] = (U32x16)_mm512_shuffle_i32x4(low23, high23, 0x88);
    w[12 + k] = (U32x16)_mm512_shuffle_i32x4(low23, high23, 0xDD);
  }
}

// The same for 8 lanes: each half of the block is an 8 x 8 transpose.
[[gnu::target("avx2"), gnu::always_inline]] inline void LoadWords8(const uint8_t* const (&p)[8],
                                                                   size_t at, U32x8 (&w)[16]) {
  const __m256i swap = _mm256_broadcastsi128_si256(
      _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
#pragma GCC unroll 16
  for (int half = 0; half < 2; ++half) {
    __m256i r[8];
    __m256i q[8];
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm256_shuffle_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i] + at + 32 * half)), swap);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; i += 2) {
      q[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
      q[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
#pragma GCC unroll 16
    for (int j = 0; j < 8; j += 4) {
      r[j] = _mm256_unpacklo_epi64(q[j], q[j + 2]);
      r[j + 1] = _mm256_unpackhi_epi64(q[j], q[j + 2]);
      r[j + 2] = _mm256_unpacklo_epi64(q[j + 1], q[j + 3]);
      r[j + 3] = _mm256_unpackhi_epi64(q[j + 1], q[j + 3]);
    }
    // Half c of r[k] and r[4 + k], side by side, is word 8 * half + 4c + k.
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
      w[8 * half + k] = (U32x8)_mm256_permute2x128_si256(r[k], r[4 + k], 0x20);
      w[8 * half + 4 + k] =
          (U32x8)_mm256_permute2x128_si256(r[k], r[4 + k], 0x31);
    }
  }
}

// `blocks` blocks of each lane's message from p[i], compressed into state[j][i]; then, when
// `padding` is given (K[t] + W[t] of a padding block every lane's message ends with), that
// block.
[[gnu::target("avx512f,avx512bw")]] void Compress16(uint32_t (&state)[8][16],
                                                    const uint8_t* const (&p)[16], size_t blocks,
                                                    const uint32_t (*padding)[64]) {
  U32x16 s[8];
  U32x16 w[16];
  std::memcpy(s, state, sizeof(s));
  for (size_t n = 0; n < blocks; ++n) {
    LoadWords16(p, n * kSha256Block, w);
    CompressBlock<true>(s, w, internal::kSha256Round);
  }
  if (padding != nullptr) CompressBlock<false>(s, w, *padding);
  std::memcpy(state, s, sizeof(s));
}

[[gnu::target("avx2")]] void Compress8(uint32_t (&state)[8][8], const uint8_t* const (&p)[8],
                                       size_t blocks, const uint32_t (*padding)[64]) {
  U32x8 s[8];
  U32x8 w[16];
  std::memcpy(s, state, sizeof(s));
  for (size_t n = 0; n < blocks; ++n) {
    LoadWords8(p, n * kSha256Block, w);
    CompressBlock<true>(s, w, internal::kSha256Round);
  }
  if (padding != nullptr) CompressBlock<false>(s, w, *padding);
  std::memcpy(state, s, sizeof(s));
}

// K[t] + W[t] of the padding block of a message of `size` bytes, a whole number of blocks:
// 0x80, zeros and the length in bits, the same block for every message of that size.
void PaddingSchedule(size_t size, uint32_t (&kw)[64]) {
  uint32_t w[64] = {};
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  w[0] = 0x80000000u;
  w[14] = static_cast<uint32_t>(bits >> 32);
  w[15] = static_cast<uint32_t>(bits);
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  for (int t = 0; t < 64; ++t) kw[t] = w[t] + internal::kSha256Round[t];
}

void HashOneByOne(std::span<const uint8_t* const> inputs, size_t size,
                  std::span<Sha256Digest> out) {
  for (size_t i = 0; i < inputs.size(); ++i) Sha256Into(inputs[i], size, out[i]);
}

// A compression of all the lanes costs about what two inputs one after another through OpenSSL
// do (a lane runs at 7-9 times OpenSSL's speed here): a group of fewer inputs than this is
// hashed one by one (a proof's pieces of one or two large leaves, a tree's top levels).
constexpr size_t kFewestInLanes = 3;

// The inputs N at a time through a compression of N lanes: the whole blocks straight from the
// inputs, then the padding: one block shared by every lane when the size is a whole number of
// blocks, else each lane's own padded tail. A last group of fewer than N inputs (but at least
// kFewestInLanes) fills the other lanes with its first input and drops their digests.
template <size_t N>
void HashInLanes(void (*compress)(uint32_t (&)[8][N], const uint8_t* const (&)[N], size_t,
                                  const uint32_t (*)[64]),
                 std::span<const uint8_t* const> inputs, size_t size,
                 std::span<Sha256Digest> out) {
  const size_t whole = size / kSha256Block;
  const bool shared_padding = size % kSha256Block == 0;
  // The last size's schedule is kept: callers hash many groups of one size in a row.
  thread_local size_t padding_size = 1;  // never a whole number of blocks
  thread_local uint32_t padding[64];
  if (shared_padding && padding_size != size) {
    PaddingSchedule(size, padding);
    padding_size = size;
  }
  for (size_t first = 0; first < inputs.size(); first += N) {
    const size_t count = std::min(N, inputs.size() - first);
    if (count < kFewestInLanes) {
      HashOneByOne(inputs.subspan(first, count), size, out.subspan(first, count));
      continue;
    }
    const uint8_t* p[N];
    uint32_t state[8][N];
    for (size_t i = 0; i < N; ++i) {
      p[i] = inputs[first + (i < count ? i : 0)];
      for (size_t j = 0; j < 8; ++j) state[j][i] = internal::kSha256Initial[j];
    }
    compress(state, p, whole, shared_padding ? &padding : nullptr);
    if (!shared_padding) {
      alignas(64) uint8_t tails[N][2 * kSha256Block];
      const uint8_t* tail[N];
      size_t blocks = 0;
      for (size_t i = 0; i < N; ++i) {
        blocks = internal::PadSha256Tail(p[i] + whole * kSha256Block, size, tails[i]);
        tail[i] = tails[i];
      }
      compress(state, tail, blocks, nullptr);
    }
    for (size_t i = 0; i < count; ++i) {
      uint32_t one[8];
      for (size_t j = 0; j < 8; ++j) one[j] = state[j][i];
      internal::WriteSha256Digest(one, out[first + i]);
    }
  }
}

void HashInPairs(std::span<const uint8_t* const> inputs, size_t size,
                 std::span<Sha256Digest> out) {
  size_t i = 0;
  for (; i + 1 < inputs.size(); i += 2) {
    Sha256PairInto(inputs[i], inputs[i + 1], size, out[i], out[i + 1]);
  }
  if (i < inputs.size()) Sha256Into(inputs[i], size, out[i]);
}

// AVX-512's byte shuffle is in its BW part; the processor checks also see whether the system
// saves the vector registers' state.
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The inputs through `way`, which the caller has checked.
void HashBy(Sha256Way way, std::span<const uint8_t* const> inputs, size_t size,
            std::span<Sha256Digest> out) {
  ZELK_CHECK(out.size() == inputs.size());
  switch (way) {
    case Sha256Way::kOneByOne:
      return HashOneByOne(inputs, size, out);
    case Sha256Way::kShaPairs:
      return HashInPairs(inputs, size, out);
    case Sha256Way::kAvx2Lanes:
      return HashInLanes<8>(Compress8, inputs, size, out);
    case Sha256Way::kAvx512Lanes:
      return HashInLanes<16>(Compress16, inputs, size, out);
  }
}

Sha256Way ChooseWay() {
  if (Sha256PairAccelerated()) return Sha256Way::kShaPairs;
  if (HasAvx512()) return Sha256Way::kAvx512Lanes;
  if (HasAvx2()) return Sha256Way::kAvx2Lanes;
  return Sha256Way::kOneByOne;
}

}  // namespace

namespace internal {

bool Sha256WaySupported(Sha256Way way) {
  switch (way) {
    case Sha256Way::kOneByOne:
      return true;
    case Sha256Way::kShaPairs:
      return Sha256PairAccelerated();
    case Sha256Way::kAvx2Lanes:
      return HasAvx2();
    case Sha256Way::kAvx512Lanes:
      return HasAvx512();
  }
  return false;
}

Sha256Way Sha256ChosenWay() {
  static const Sha256Way way = ChooseWay();
  return way;
}

void Sha256ManyIntoBy(Sha256Way way, std::span<const uint8_t* const> inputs, size_t size,
                      std::span<Sha256Digest> out) {
  ZELK_CHECK(Sha256WaySupported(way));
  HashBy(way, inputs, size, out);
}

std::string_view Sha256WayName(Sha256Way way) {
  switch (way) {
    case Sha256Way::kOneByOne:
      return "one by one";
    case Sha256Way::kShaPairs:
      return "SHA extension pairs";
    case Sha256Way::kAvx2Lanes:
      return "AVX2, 8 lanes";
    case Sha256Way::kAvx512Lanes:
      return "AVX-512, 16 lanes";
  }
  return "?";
}

}  // namespace internal

void Sha256ManyInto(std::span<const uint8_t* const> inputs, size_t size,
                    std::span<Sha256Digest> out) {
  HashBy(internal::Sha256ChosenWay(), inputs, size, out);
}

size_t Sha256ManyLanes() {
  switch (internal::Sha256ChosenWay()) {
    case internal::Sha256Way::kAvx512Lanes:
      return 16;
    case internal::Sha256Way::kAvx2Lanes:
      return 8;
    case internal::Sha256Way::kShaPairs:
      return 2;
    case internal::Sha256Way::kOneByOne:
      return 1;
  }
  return 1;
}

}  // namespace zelk::core
