// Stand-in of the shard network's DHT: a miner without bootstrap peers runs without it, and
// one given bootstrap peers stops with a clear message instead of announcing nothing.
#include "cmd/zelk-miner/shard_discovery.h"

namespace zelk::miner {
namespace {

constexpr const char* kNoDht = "the Kademlia DHT is not available in this build";

class DiscoveryStandIn final : public ShardDiscovery {
 public:
  core::Status WaitForRoutingPeers(libp2p::Deadline) override { return core::Fail(kNoDht); }
  core::Status Announce(libp2p::Deadline, const std::string&,
                        const std::vector<std::string>&) override {
    return core::Fail(kNoDht);
  }
  void Close() override {}
};

}  // namespace

NewDiscoveryFn NewDiscoveryStandIn() {
  return [](const std::shared_ptr<libp2p::Host>&, const std::vector<PeerAddrs>& bootstrap,
            bool) -> core::Result<std::unique_ptr<ShardDiscovery>> {
    if (!bootstrap.empty()) {
      return core::Fail(core::Error::Wrap("kad-dht", core::Error::New(kNoDht)));
    }
    return std::unique_ptr<ShardDiscovery>(std::make_unique<DiscoveryStandIn>());
  };
}

}  // namespace zelk::miner
