// The miner's side of the Kademlia DHT: joining it through bootstrap peers, waiting until the
// routing table holds a peer, and publishing the miner's provider record under MinerKey.
//
//   auto d = Discovery::New(cancel, host, bootstrap_peers, /*server_mode=*/true);
//   d->WaitForRoutingPeers(cancel.WithTimeout(30s));
//   d->Announce(cancel.WithTimeout(30s), miner_address, announced_addrs);   // every 5 minutes
//   d->Close();                                                             // at shutdown
//
// The DHT runs the standard protocol with its default settings; only the mode is chosen.
// Addresses this adds to the peerstore (bootstrap peers', our announced ones) never expire.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2pnet/miner_key.h"
#include "p2pnet/new_host.h"
#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "platform/libp2p/kad/dht.h"

namespace zelk::p2pnet {

// A bootstrap peer: its id (absent: the entry is skipped) and its transport addresses.
struct BootstrapPeer {
  std::optional<libp2p::PeerId> id;
  std::vector<std::string> addrs;
};

class Discovery {
 public:
  // Creates the DHT on the host, adds each bootstrap peer's addresses to the peerstore and
  // connects to it, in order; then, when the list was not empty, starts the DHT's bootstrap
  // (self and random lookups in the background). Errors: "p2pnet: host is required",
  // "bootstrap %s: %w" (the first peer that cannot be connected, the cause). A failure leaves
  // no DHT running; the caller closes the host. The DHT drops loopback, private and
  // link-local addresses that other nodes name unless `allow_private_addrs` (networks on one
  // machine, tests).
  [[nodiscard]] static core::Result<std::unique_ptr<Discovery>> New(
      const http::CancelToken& cancel, const P2PHost& host,
      const std::vector<BootstrapPeer>& bootstrap, bool server_mode,
      bool allow_private_addrs = false);
  ~Discovery();

  // Nil as soon as the routing table holds a peer, testing at once and then every
  // `tick`. Errors: "dht routing table still empty: %w" with the token's error.
  [[nodiscard]] core::Status WaitForRoutingPeers(
      const http::CancelToken& cancel,
      std::chrono::milliseconds tick = std::chrono::milliseconds(500)) const;
  // Adds `addrs` (when any) to our own peerstore entry for good, then publishes the provider
  // record of MinerKey(miner_address) to the network, within the token's deadline. Errors:
  // "announce %s: %w" (the address text as given, the cause).
  [[nodiscard]] core::Status Announce(const http::CancelToken& cancel,
                                      std::string_view miner_address,
                                      const std::vector<std::string>& addrs) const;
  // Closes the DHT; the host stays open.
  void Close();

  const std::shared_ptr<libp2p::kad::KadDht>& dht() const { return dht_; }
  const std::shared_ptr<libp2p::Host>& host() const { return host_; }

 private:
  Discovery(std::shared_ptr<libp2p::Host> host, std::shared_ptr<libp2p::kad::KadDht> dht)
      : host_(std::move(host)), dht_(std::move(dht)) {}
  std::shared_ptr<libp2p::Host> host_;
  std::shared_ptr<libp2p::kad::KadDht> dht_;
};

}  // namespace zelk::p2pnet
