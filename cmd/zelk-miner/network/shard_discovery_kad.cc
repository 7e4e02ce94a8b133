// The shard network's DHT: p2pnet's Discovery.
#include "cmd/zelk-miner/network/shard_discovery.h"

#include "p2pnet/kad_discovery.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

// Adapts p2pnet's Discovery to the seam: each call passes its arguments on unchanged, and the
// errors come back as they are, without added context.
class KadDiscovery final : public ShardDiscovery {
 public:
  explicit KadDiscovery(std::unique_ptr<p2pnet::Discovery> d) : d_(std::move(d)) {}
  core::Status WaitForRoutingPeers(const http::CancelToken& cancel) override {
    return d_->WaitForRoutingPeers(cancel);
  }
  core::Status Announce(const http::CancelToken& cancel, const std::string& miner_addr,
                        const std::vector<std::string>& addrs) override {
    return d_->Announce(cancel, miner_addr, addrs);
  }
  void Close() override { d_->Close(); }

 private:
  // Owned by this object alone. It must not be null, as the methods use it without a check.
  std::unique_ptr<p2pnet::Discovery> d_;
};

}  // namespace

NewDiscoveryFn NewKadDiscovery(bool allow_private_addrs) {
  // The flag is captured by value, so the returned function stays valid after this call ends, and
  // each run of it makes a Discovery of its own.
  return [allow_private_addrs](const http::CancelToken& cancel, const p2pnet::P2PHost& host,
                               const std::vector<PeerAddrs>& bootstrap,
                               bool server_mode) -> core::Result<std::unique_ptr<ShardDiscovery>> {
    std::vector<p2pnet::BootstrapPeer> peers;
    for (const auto& p : bootstrap) {
      // One peer id that does not parse fails the join before any Discovery is made. A peer
      // without addresses is passed on as it stands.
      ASSIGN_OR_RETURN(auto id, libp2p::PeerId::Parse(p.id));
      peers.push_back({std::move(id), p.addrs});
    }
    ASSIGN_OR_RETURN(auto d,
                     p2pnet::Discovery::New(cancel, host, peers, server_mode, allow_private_addrs));
    return std::unique_ptr<ShardDiscovery>(std::make_unique<KadDiscovery>(std::move(d)));
  };
}

}  // namespace zelk::miner
