// A stream of one protocol to a provider, for the clients that read from a miner (the fetch and
// batch protocols): on a connection that runs already, a relayed one while younger than the
// reuse age (ConnectPeer's) or when the addresses name no circuit, else (or when that one ended
// meanwhile) on one that ConnectPeer dials (circuit addresses through the host's relay
// client). A circuit per request would take the relay's circuits to the peer one after another.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "p2pnet/connect_peer.h"
#include "platform/libp2p/host/host.h"

namespace zelk::p2pnet {

// The stream's deadline is set to `deadline`. Errors: the peer id parser's, "connect %s: %w"
// (peer, ConnectPeer's), and the host's.
[[nodiscard]] core::Result<std::shared_ptr<libp2p::Stream>> OpenProviderStream(
    libp2p::Deadline deadline, libp2p::Host* host, const std::string& peer,
    const std::vector<std::string>& addrs, std::string_view protocol,
    std::chrono::milliseconds relayed_reuse = kRelayedConnReuse);

}  // namespace zelk::p2pnet
