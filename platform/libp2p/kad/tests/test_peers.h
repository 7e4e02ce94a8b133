// Peer ids for the DHT's tests: fresh Ed25519 identities, and ids whose key space position
// falls into a chosen bucket of a given table.
#pragma once

#include <vector>

#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/kad/kad_key.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p::kad::testing {

inline PeerId NewPeer() { return PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public()); }

// `count` fresh peers that share exactly `cpl` leading key bits with `self`.
inline std::vector<PeerId> PeersAtPrefix(const PeerId& self, size_t cpl, size_t count) {
  std::vector<PeerId> out;
  while (out.size() < count) {
    PeerId p = NewPeer();
    if (CommonPrefixLength(KeyOf(self), KeyOf(p)) == cpl) out.push_back(p);
  }
  return out;
}

}  // namespace zelk::libp2p::kad::testing
