// Peer lists given as full multiaddresses ending in /p2p/<peer id> (-p2p-peers, -p2p-relay,
// the gateway's relays).
#pragma once

#include <string>
#include <vector>

#include "platform/core/error.h"

namespace zelk::miner {

struct PeerAddrs {
  std::string id;                  // base58 peer id
  std::vector<std::string> addrs;  // the transport addresses before it (possibly none)
};

// One entry per non-blank text, in order; entries of one peer are not merged. Errors:
// "p2p peer %q: %w" with the multiaddress parser's error or "invalid p2p multiaddr" (no
// trailing /p2p/ component).
[[nodiscard]] core::Result<std::vector<PeerAddrs>> ParsePeerAddrs(
    const std::vector<std::string>& texts);

}  // namespace zelk::miner
