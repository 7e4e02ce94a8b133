// A miner's libp2p identity is its wallet's secp256k1 key, so its peer id carries the key
// whose Ethereum address the plan names as the miner. A peer id that carries another key (or
// none) is not the assigned miner, whatever addresses the plan gives for it: nothing of the
// shard or its authorisation goes to it.
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "platform/eth/address.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::uploadclient {

// The Ethereum address of the secp256k1 key embedded in the peer id. Errors:
//   "peer id carries no secp256k1 key"  (an Ed25519 or hashed id)
//   the key decoder's errors
[[nodiscard]] core::Result<eth::Address> AddressOfPeer(const libp2p::PeerId& peer);

// Nil when the peer id's key is the miner's (`miner_evm`: 0x-hex, trimmed). Error:
//   "upload client: miner peer id %s is not the assigned miner %s: %w"  (when the key is
//   missing or unreadable) or "... is not the assigned miner %s: its key is %s"
[[nodiscard]] core::Status CheckMinerPeer(const libp2p::PeerId& peer, std::string_view miner_evm);

}  // namespace zelk::uploadclient
