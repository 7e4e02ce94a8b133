// Stand-in of the shard network: it refuses, so a start-up that asks for it stops with a clear
// message instead of running without it.
#include "cmd/zelk-miner/shard_network.h"

namespace zelk::miner {
namespace {

constexpr const char* kNoShardNetwork = "the shard network is not available in this build";

class ShardNetworkStandIn final : public ShardNetwork {
 public:
  core::Result<std::string> WalletPeerID(const eth::PrivateKey&) override {
    return core::Fail(kNoShardNetwork);
  }
  core::Result<std::string> ResolveQUICListen(const std::string&, const std::string&) override {
    return core::Fail(kNoShardNetwork);
  }
  core::Result<std::function<void()>> StartShardNetwork(const Context&, Miner&,
                                                        const P2PSettings&) override {
    return core::Fail(kNoShardNetwork);
  }
};

}  // namespace

std::unique_ptr<ShardNetwork> NewShardNetworkStandIn() {
  return std::make_unique<ShardNetworkStandIn>();
}

}  // namespace zelk::miner
