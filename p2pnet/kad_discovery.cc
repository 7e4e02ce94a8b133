/*
 * Joins a host to the Kademlia DHT and publishes a miner's provider record there. New starts the
 * DHT and dials the bootstrap peers, WaitForRoutingPeers polls until the routing table has an
 * entry, and Announce publishes the record under MinerKey. They work on the host and DHT that the
 * object holds, and the cancel token passed to a call can end it early.
 */
#include "p2pnet/kad_discovery.h"

#include <thread>

namespace zelk::p2pnet {
namespace {

// A bootstrap dial without a deadline of the caller's still ends.
constexpr auto kBootstrapDial = std::chrono::seconds(30);

libp2p::Deadline DeadlineOf(const http::CancelToken& cancel) { return cancel.Deadline(); }

// The address as a peerstore entry holds it: without a trailing /p2p/<self>.
std::string WithoutOwnId(const std::string& addr, const libp2p::PeerId& self) {
  const std::string suffix = "/p2p/" + self.ToString();
  // The strict size comparison leaves alone an address that is nothing but the suffix, which would
  // otherwise become empty. With self X, /ip4/<ip>/tcp/4001/p2p/X becomes /ip4/<ip>/tcp/4001,
  // while one ending in another peer's id is kept whole.
  if (addr.size() > suffix.size() && addr.ends_with(suffix)) {
    return addr.substr(0, addr.size() - suffix.size());
  }
  return addr;
}

}  // namespace

core::Result<std::unique_ptr<Discovery>> Discovery::New(const http::CancelToken& cancel,
                                                        const P2PHost& host,
                                                        const std::vector<BootstrapPeer>& bootstrap,
                                                        bool server_mode,
                                                        bool allow_private_addrs) {
  if (host.host == nullptr) return core::Fail("p2pnet: host is required");
  libp2p::kad::KadOptions options;
  options.server_mode = server_mode;
  options.identify = host.identify;
  options.allow_private_addrs = allow_private_addrs;
  auto dht = libp2p::kad::KadDht::Start(host.host, std::move(options));
  for (const auto& peer : bootstrap) {
    if (!peer.id) continue;
    host.host->peerstore().AddPermanentAddrs(*peer.id, peer.addrs);
    // A token that has already ended fails here without a dial. Otherwise the earlier deadline
    // wins: a token with 5 seconds left gives the dial 5 seconds, one with 2 minutes left gives it
    // 30. The 30 seconds start afresh for each peer.
    core::Status connected =
        cancel.Err() ? core::Status(core::Fail(*cancel.Err()))
                     : host.host->Connect(*peer.id, peer.addrs,
                                          libp2p::Earlier(DeadlineOf(cancel),
                                                          libp2p::After(kBootstrapDial)));
    if (!connected) {
      // The DHT has been running since before the loop, so it has to be closed on this way out;
      // later peers are not tried.
      dht->Close();
      return core::Fail(core::Error::Wrap("bootstrap " + peer.id->ToString(), connected.error()));
    }
  }
  if (!bootstrap.empty()) dht->StartBootstrap();
  return std::unique_ptr<Discovery>(new Discovery(host.host, std::move(dht)));
}

Discovery::~Discovery() { Close(); }

void Discovery::Close() {
  if (dht_) dht_->Close();
}

core::Status Discovery::WaitForRoutingPeers(const http::CancelToken& cancel,
                                            std::chrono::milliseconds tick) const {
  // Cancellation is noticed after about one slice instead of a whole tick.
  constexpr auto kSlice = std::chrono::milliseconds(10);
  for (;;) {
    // The table is tested before the token, so a filled table gives success even when the token
    // has already ended.
    if (dht_->routing_table().Size() > 0) return {};
    // Sleep until the next tick, waking early when the token ends.
    const auto next = std::chrono::steady_clock::now() + tick;
    while (std::chrono::steady_clock::now() < next) {
      if (auto err = cancel.Err()) {
        return core::Fail(core::Error::Wrap("dht routing table still empty", *err));
      }
      std::this_thread::sleep_for(kSlice);
    }
  }
}

core::Status Discovery::Announce(const http::CancelToken& cancel, std::string_view miner_address,
                                 const std::vector<std::string>& addrs) const {
  if (!addrs.empty()) {
    std::vector<std::string> own;
    for (const auto& a : addrs) own.push_back(WithoutOwnId(a, host_->ID()));
    // This comes before the token is tested, so the addresses stay in the peerstore even when
    // publishing is cancelled or fails.
    host_->peerstore().AddPermanentAddrs(host_->ID(), own);
  }
  core::Status provided = cancel.Err() ? core::Status(core::Fail(*cancel.Err()))
                                       : dht_->Provide(MinerKey(miner_address), DeadlineOf(cancel));
  if (!provided) {
    return core::Fail(core::Error::Wrap("announce " + std::string(miner_address), provided.error()));
  }
  return {};
}

}  // namespace zelk::p2pnet
