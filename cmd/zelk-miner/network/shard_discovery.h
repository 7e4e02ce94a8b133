// Seam: the Kademlia DHT of the shard network, where the miner publishes a provider record
// under the key of its address so that peers can find it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/zelk-miner/network/peer_addrs.h"
#include "p2pnet/new_host.h"
#include "platform/core/error.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

class ShardDiscovery {
 public:
  virtual ~ShardDiscovery() = default;
  // Nil once the routing table holds a peer; waits no longer than the token lives. Errors:
  // "dht routing table still empty: %w".
  [[nodiscard]] virtual core::Status WaitForRoutingPeers(const http::CancelToken& cancel) = 0;
  // Adds the addresses to the host's own peerstore entry and publishes the provider record of
  // the miner address within the token's deadline. Errors: "announce %s: %w".
  [[nodiscard]] virtual core::Status Announce(const http::CancelToken& cancel,
                                              const std::string& miner_addr,
                                              const std::vector<std::string>& addrs) = 0;
  virtual void Close() = 0;
};

// Joins the DHT on the host through the bootstrap peers (server or client mode), dialling no
// longer than the token lives. Errors: "kad-dht: %w", "bootstrap %s: %w",
// "kad-dht bootstrap: %w".
using NewDiscoveryFn = std::function<core::Result<std::unique_ptr<ShardDiscovery>>(
    const http::CancelToken& cancel, const p2pnet::P2PHost& host,
    const std::vector<PeerAddrs>& bootstrap, bool server_mode)>;

// p2pnet's Discovery (the Kademlia DHT on the host); `allow_private_addrs` keeps the loopback
// and private addresses other nodes name (networks on one machine).
NewDiscoveryFn NewKadDiscovery(bool allow_private_addrs = false);

}  // namespace zelk::miner
