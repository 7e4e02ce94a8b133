// Stand-ins of the shard network and the legacy import: both refuse, so a start-up that asks
// for them stops with a clear message instead of running without them.
#include "cmd/zelk-miner/legacy_import.h"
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

class LegacyImportStandIn final : public LegacyImport {
 public:
  core::Status ImportLegacyBlocks(Miner&, const std::string&) override {
    return core::Fail("legacy import is not available in this build");
  }
};

}  // namespace

std::unique_ptr<ShardNetwork> NewShardNetworkStandIn() {
  return std::make_unique<ShardNetworkStandIn>();
}
std::unique_ptr<LegacyImport> NewLegacyImportStandIn() {
  return std::make_unique<LegacyImportStandIn>();
}

}  // namespace zelk::miner
