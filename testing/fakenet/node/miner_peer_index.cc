#include "testing/fakenet/node/miner_peer_index.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/mutex.h"
#include "testing/fakenet/node/node_state_routes.h"

namespace zelk::fakenet {
namespace {

class MinerPeerIndex {
 public:
  MinerPeerIndex(RegistryVersion version, RegistryWalk walk)
      : version_(std::move(version)), walk_(std::move(walk)) {}

  std::optional<MinerPeer> Find(const std::string& endpoint) {
    const uint64_t version = version_();
    // One walk at a time: the lookups that find the index old all want the same new one.
    core::MutexLock lock(mu_);
    if (!built_ || *built_ != version) {
      std::map<std::string, MinerPeer> fresh;
      auto walked = walk_([&](const storage::MinerView& m) {
        if (!m.Endpoint.empty()) fresh.try_emplace(m.Endpoint, MinerPeer{m.PeerId, m.PeerAddrs});
      });
      if (!walked) {
        built_.reset();
        return std::nullopt;
      }
      by_endpoint_ = std::move(fresh);
      built_ = version;
    }
    auto it = by_endpoint_.find(endpoint);
    if (it == by_endpoint_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const RegistryVersion version_;
  const RegistryWalk walk_;
  core::Mutex mu_;
  std::optional<uint64_t> built_ GUARDED_BY(mu_);  // the version walked
  std::map<std::string, MinerPeer> by_endpoint_ GUARDED_BY(mu_);
};

}  // namespace

MinerByEndpoint IndexedMinerByEndpoint(RegistryVersion version, RegistryWalk walk) {
  auto index = std::make_shared<MinerPeerIndex>(std::move(version), std::move(walk));
  return [index](const std::string& endpoint) { return index->Find(endpoint); };
}

MinerByEndpoint NodeMinerByEndpoint(std::shared_ptr<ChainNode> node) {
  return IndexedMinerByEndpoint(
      [node] { return node->StateVersion(); },
      [node](const std::function<void(const storage::MinerView&)>& each) {
        return ForEachNodeMiner(*node, each);
      });
}

}  // namespace zelk::fakenet
