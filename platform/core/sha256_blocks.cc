/*
 * Builds a message's closing padding blocks and turns a final state into digest bytes.
 */
#include "platform/core/sha256_blocks.h"

#include <bit>
#include <cstring>

namespace zelk::core::internal {

size_t PadSha256Tail(const uint8_t* tail, size_t size, uint8_t (&out)[2 * kSha256Block]) {
  const size_t rest = size % kSha256Block;
  // The 0x80 byte and the 8-byte length take 9 bytes: a rest of 55 fits one block, 56 needs two.
  const size_t blocks = rest + 9 <= kSha256Block ? 1 : 2;
  std::memset(out, 0, sizeof(out));
  // An empty message may come without storage (a null pointer), which memcpy may not see.
  if (rest > 0) std::memcpy(out, tail, rest);
  out[rest] = 0x80;
  // Counts the whole message, not just the tail, so callers must pass the full size.
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) {
    out[blocks * kSha256Block - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  return blocks;
}

void WriteSha256Digest(const uint32_t (&state)[8], Sha256Digest& out) {
  for (int i = 0; i < 8; ++i) {
    static_assert(std::endian::native == std::endian::little);
    const uint32_t word = __builtin_bswap32(state[i]);
    std::memcpy(out.data() + 4 * i, &word, sizeof(word));
  }
}

}  // namespace zelk::core::internal
