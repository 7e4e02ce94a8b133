// Small helpers for building expected values by hand in the storage rule tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/eth/hash.h"

namespace zelk::storage::testing {

inline eth::Hash32 Filled(uint8_t b) {
  eth::Hash32 h;
  h.fill(b);
  return h;
}

// Appends the low `width` bytes of v, most significant first: 0x0102 with width 4 gives 00 00 01
// 02, and with width 1 only 02. Width must be at most 8, since shifting a 64-bit value by 64 or
// more bits is undefined; width 0 appends nothing.
inline void PutBE(core::Bytes& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void Put(core::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

template <typename Span>
inline void PutRaw(core::Bytes& out, const Span& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

inline std::string Hex(core::ByteView b) { return core::HexEncode(b); }

inline eth::Hash32 Sha(std::string_view text) { return core::Sha256(core::AsBytes(text)); }

}  // namespace zelk::storage::testing
