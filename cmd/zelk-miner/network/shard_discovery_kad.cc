// The shard network's DHT: p2pnet's Discovery, with deadlines as its cancel tokens.
#include "cmd/zelk-miner/network/shard_discovery.h"

#include "p2pnet/kad_discovery.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

http::CancelToken Until(libp2p::Deadline deadline) {
  http::CancelToken background;
  return deadline ? background.WithDeadline(*deadline) : background;
}

class KadDiscovery final : public ShardDiscovery {
 public:
  explicit KadDiscovery(std::unique_ptr<p2pnet::Discovery> d) : d_(std::move(d)) {}
  core::Status WaitForRoutingPeers(libp2p::Deadline deadline) override {
    return d_->WaitForRoutingPeers(Until(deadline));
  }
  core::Status Announce(libp2p::Deadline deadline, const std::string& miner_addr,
                        const std::vector<std::string>& addrs) override {
    return d_->Announce(Until(deadline), miner_addr, addrs);
  }
  void Close() override { d_->Close(); }

 private:
  std::unique_ptr<p2pnet::Discovery> d_;
};

}  // namespace

NewDiscoveryFn NewKadDiscovery() {
  return [](const p2pnet::P2PHost& host, const std::vector<PeerAddrs>& bootstrap,
            bool server_mode) -> core::Result<std::unique_ptr<ShardDiscovery>> {
    std::vector<p2pnet::BootstrapPeer> peers;
    for (const auto& p : bootstrap) {
      ASSIGN_OR_RETURN(auto id, libp2p::PeerId::Parse(p.id));
      peers.push_back({std::move(id), p.addrs});
    }
    ASSIGN_OR_RETURN(auto d, p2pnet::Discovery::New(http::CancelToken(), host, peers, server_mode));
    return std::unique_ptr<ShardDiscovery>(std::make_unique<KadDiscovery>(std::move(d)));
  };
}

}  // namespace zelk::miner
