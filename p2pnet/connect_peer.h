// Dialling a provider: the one entry point the shard protocols' clients use to reach a miner.
#pragma once

#include <string>
#include <vector>

#include "platform/libp2p/host/host.h"

namespace zelk::p2pnet {

// Ensures a direct or freshly dialled connection to `peer` (base58 text): returns at once when
// a connection that is not limited runs; otherwise dials the addresses (circuit addresses
// through this host itself left out), then the peerstore's. With `relayed_counts` a relayed
// connection that runs serves when the addresses include a circuit, so that uploads to a peer
// reached only through a relay do not each open a circuit of their own; without it (after a
// stream on that connection failed) the addresses are dialled as for an unconnected peer. Errors, in the order checked:
// "p2pnet: host is required", "p2pnet: provider is required", the peer id parser's,
// "p2pnet: refusing to dial this host", and the host's error unchanged.
[[nodiscard]] core::Status ConnectPeer(libp2p::Deadline deadline, libp2p::Host* host,
                                       const std::string& peer,
                                       const std::vector<std::string>& addrs,
                                       bool relayed_counts = true);

}  // namespace zelk::p2pnet
