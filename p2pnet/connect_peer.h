// Dialling a provider: the one entry point the shard protocols' clients use to reach a miner.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/libp2p/host/host.h"

namespace zelk::p2pnet {

// How long a relayed connection takes new streams after it opened: a relay ends each circuit
// at its limit (libp2p's two minutes), cutting whatever runs on it then, so a stream of up to
// a minute is put on a circuit with at least as long left, a fresh one dialled for it otherwise.
inline constexpr std::chrono::seconds kRelayedConnReuse{60};

// Ensures a direct or freshly dialled connection to `peer` (base58 text): returns at once when
// a connection that is not limited runs; otherwise dials the addresses (circuit addresses
// through this host itself left out), then the peerstore's. With `relayed_counts` a relayed
// connection opened less than `relayed_reuse` ago serves when the addresses include a circuit,
// so that uploads to a peer reached only through a relay do not each open a circuit of their
// own (and those asking at once share one new circuit); without it (after a stream on that
// connection failed) the addresses are dialled as for an unconnected peer. Errors, in the
// order checked: "p2pnet: host is required", "p2pnet: provider is required", the peer id
// parser's, "p2pnet: refusing to dial this host", and the host's error unchanged.
[[nodiscard]] core::Status ConnectPeer(libp2p::Deadline deadline, libp2p::Host* host,
                                       const std::string& peer,
                                       const std::vector<std::string>& addrs,
                                       bool relayed_counts = true,
                                       std::chrono::milliseconds relayed_reuse = kRelayedConnReuse);

}  // namespace zelk::p2pnet
