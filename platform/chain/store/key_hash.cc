/*
 * Computes SipHash by folding the input into four 64-bit words, 8 bytes at a time, with rounds of
 * adds, rotations and xors between them. KeyHash runs it under the key that ProcessKey draws once,
 * so equal bytes hash alike for the life of the process. The numbers mean nothing outside it and
 * must not be stored.
 */
#include "platform/chain/store/key_hash.h"

#include <array>
#include <bit>
#include <cstring>
#include <random>

namespace zelk::chain {
namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void Compress(int rounds, uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) Round();
    v0 ^= m;
  }
};

// The first `n` (at most 8) bytes at `p` as a little-endian number.
uint64_t LoadLittle(const uint8_t* p, size_t n) {
  uint64_t m = 0;
  if (n == 8 && std::endian::native == std::endian::little) {
    std::memcpy(&m, p, 8);
    return m;
  }
  // Bytes {0x01, 0x02} give 0x0201; n == 0 gives 0 without reading `p`.
  for (size_t i = 0; i < n; ++i) m |= uint64_t{p[i]} << (8 * i);
  return m;
}

// The process's hash key, drawn on first use.
const std::array<uint64_t, 2>& ProcessKey() {
  static const std::array<uint64_t, 2> key = [] {
    std::random_device rd;
    const auto draw = [&] { return (uint64_t{rd()} << 32) | rd(); };
    return std::array<uint64_t, 2>{draw(), draw()};
  }();
  return key;
}

}  // namespace

uint64_t SipHash(int c, int d, uint64_t k0, uint64_t k1, core::ByteView data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // For 19 bytes `whole` is 16, and the last 3 go into the final word.
  const size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.Compress(c, LoadLittle(data.data() + i, 8));
  // The final word is compressed even when no bytes are left over. Its top byte is the length mod
  // 256, and the tail, at most 7 bytes, stays below it.
  s.Compress(c, (uint64_t{data.size() & 0xff} << 56) |
             LoadLittle(data.data() + whole, data.size() - whole));
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

size_t KeyHash::operator()(core::ByteView key) const {
  const auto& k = ProcessKey();
  return static_cast<size_t>(SipHash(1, 3, k[0], k[1], key));
}

}  // namespace zelk::chain
