// The shard network of this build: libp2p with the relay client and hole punching, over the
// miner's upload intake; the DHT comes through its own seam.
#include "cmd/zelk-miner/network/shard_network.h"

#include "cmd/zelk-miner/intake/p2p_intake.h"
#include "cmd/zelk-miner/network/shard_network_start.h"
#include "cmd/zelk-miner/service/upload_routes.h"

namespace zelk::miner {
namespace {

// Joins the upload intake to the libp2p start-up code: it holds what a start needs, wraps the
// intake's methods as protocol handlers and leaves the running network to StartShardNetworkWith.
// It keeps no record of a started network; the returned stop function is the only handle on it.
class LibP2PShardNetwork final : public ShardNetwork {
 public:
  LibP2PShardNetwork(core::LogFn log, std::shared_ptr<UploadRoutes> routes,
                     NewDiscoveryFn new_discovery, ShardNetworkTimings timings)
      : log_(std::move(log)),
        routes_(std::move(routes)),
        new_discovery_(std::move(new_discovery)),
        timings_(timings) {}

  core::Result<std::string> WalletPeerID(const eth::PrivateKey& key) override {
    return PeerIDOfWalletKey(key);
  }
  core::Result<std::string> ResolveQUICListen(const std::string& listen,
                                              const std::string& quic_listen) override {
    return ResolveQUICListenAddr(listen, quic_listen);
  }
  core::Result<std::function<void()>> StartShardNetwork(const Context& ctx, Miner& miner,
                                                        const P2PSettings& settings) override {
    // The handlers below capture this plain pointer, which does not keep the intake alive, so the
    // intake must outlast the network until its stop function has returned.
    P2PIntake* intake = &routes_->P2P(miner);
    ShardNetworkDeps deps;
    deps.log = log_;
    deps.timings = timings_;
    // Copied, not moved, like the log function above, so that this object still has both for
    // another start.
    deps.new_discovery = new_discovery_;
    deps.fetch = [intake](libp2p::Deadline d, const p2pnet::ShardRequest& r) {
      return intake->Fetch(d, r);
    };
    // The upload, authorize and batch handlers are set in every case; with settings.disable_upload
    // the start-up code leaves all three unused and serves fetches only.
    deps.upload = [intake](const p2pnet::UploadContext& c, std::string_view meta,
                           core::ByteView body, int64_t offset, bool final) {
      return intake->Upload(c, meta, body, offset, final);
    };
    deps.authorize = [intake](libp2p::Deadline d, std::string_view meta, int64_t size,
                              int64_t offset, bool final) {
      return intake->Authorize(d, meta, size, offset, final);
    };
    deps.sign_batch = [intake](libp2p::Deadline d, std::string_view doc) {
      BatchAnswer a = intake->SignBatch(d, doc);
      // The batch protocol carries text, so the JSON body is serialised here and the status
      // travels beside it.
      return p2pnet::BatchReply{a.status, a.body.dump()};
    };
    // A blank settings.listen starts no host and gives a stop function that does nothing.
    // Otherwise the running network keeps the address of `ctx`, so the context must live until the
    // network has been stopped.
    return StartShardNetworkWith(ctx, settings, std::move(deps));
  }

 private:
  core::LogFn log_;
  // Shared ownership keeps the routes alive as long as this object, but the stop function holds no
  // share in them.
  std::shared_ptr<UploadRoutes> routes_;
  NewDiscoveryFn new_discovery_;
  ShardNetworkTimings timings_;
};

}  // namespace

std::unique_ptr<ShardNetwork> NewShardNetwork(core::LogFn log,
                                              std::shared_ptr<UploadRoutes> routes,
                                              NewDiscoveryFn new_discovery,
                                              ShardNetworkTimings timings) {
  return std::make_unique<LibP2PShardNetwork>(std::move(log), std::move(routes),
                                              std::move(new_discovery), timings);
}

}  // namespace zelk::miner
