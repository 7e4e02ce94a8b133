/*
 * Hashes byte strings to key-space positions and compares them by XOR, byte by byte from the most
 * significant end.
 */
#include "platform/libp2p/kad/kad_key.h"

#include <bit>

namespace zelk::libp2p::kad {

KadKey KeyOf(core::ByteView bytes) { return core::Sha256(bytes); }

KadKey Distance(const KadKey& a, const KadKey& b) {
  KadKey d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = a[i] ^ b[i];
  return d;
}

size_t CommonPrefixLength(const KadKey& a, const KadKey& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t x = a[i] ^ b[i];
    // The first differing byte decides: if bytes 0 and 1 match and x is 0x10, the result is 2 * 8
    // + 3 = 19.
    if (x != 0) return i * 8 + static_cast<size_t>(std::countl_zero(x));
  }
  return a.size() * 8;
}

bool Closer(const KadKey& target, const KadKey& a, const KadKey& b) {
  return Distance(target, a) < Distance(target, b);
}

}  // namespace zelk::libp2p::kad
