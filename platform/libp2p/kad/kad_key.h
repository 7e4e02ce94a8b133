// Positions in the Kademlia key space: the SHA-256 digest of a key's bytes (a peer's binary id,
// or the multihash of a provider key), compared by XOR distance.
#pragma once

#include <cstddef>

#include "platform/core/bytes.h"
#include "platform/core/sha256.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p::kad {

using KadKey = core::Sha256Digest;

KadKey KeyOf(core::ByteView bytes);
inline KadKey KeyOf(const PeerId& peer) { return KeyOf(peer.bytes()); }

// a XOR b, read as a 256-bit big-endian number.
KadKey Distance(const KadKey& a, const KadKey& b);
// The number of leading bits a and b share (256 when they are equal).
size_t CommonPrefixLength(const KadKey& a, const KadKey& b);
// True when a lies strictly nearer to target than b.
bool Closer(const KadKey& target, const KadKey& a, const KadKey& b);

}  // namespace zelk::libp2p::kad
