/*
 * Keeps the miner registry in two in-memory maps, endpoint to peer and id to endpoint, filled by a
 * single walk. A lookup takes the lock, compares the registry's version with the one last walked,
 * walks again if they differ, and then reads its map. The factories at the end wrap one shared
 * index in plain functions, over a chain node or over any version and walk given to them.
 */
#include "testing/fakenet/node/miner_peer_index.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/mutex.h"
#include "testing/fakenet/node/node_state_routes.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

class MinerPeerIndex {
 public:
  MinerPeerIndex(RegistryVersion version, RegistryWalk walk)
      : version_(std::move(version)), walk_(std::move(walk)) {}

  std::optional<MinerPeer> Find(const std::string& endpoint) {
    core::MutexLock lock(mu_);
    if (!Current()) return std::nullopt;
    auto it = by_endpoint_.find(endpoint);
    if (it == by_endpoint_.end()) return std::nullopt;
    return it->second;
  }

  std::expected<std::string, FakeReply> EndpointOf(int64_t id) {
    core::MutexLock lock(mu_);
    if (!Current()) return std::unexpected(ErrorReply(502, "the miner registry cannot be read"));
    auto it = endpoint_by_id_.find(id);
    if (it == endpoint_by_id_.end()) {
      return std::unexpected(ErrorReply(404, "miner id " + std::to_string(id) + " not found"));
    }
    return it->second;
  }

 private:
  // Walks the registry again when its version has moved; false when the walk failed (nothing
  // kept, so the next lookup walks again).
  bool Current() REQUIRES(mu_) {
    // One walk at a time: the lookups that find the index old all want the same new one.
    const uint64_t version = version_();
    if (built_ && *built_ == version) return true;
    std::map<std::string, MinerPeer> by_endpoint;
    std::map<int64_t, std::string> by_id;
    auto walked = walk_([&](const storage::MinerView& m) {
      if (m.Endpoint.empty()) return;
      // try_emplace leaves an entry already there alone, so with two miners on one endpoint the
      // first in registry order is kept.
      by_endpoint.try_emplace(m.Endpoint, MinerPeer{m.PeerId, m.PeerAddrs});
      // The registry's record leaves a zero id out: no lookup finds it.
      if (m.MinerId != 0) by_id.try_emplace(static_cast<int64_t>(m.MinerId), m.Endpoint);
    });
    if (!walked) {
      built_.reset();
      return false;
    }
    // The maps are replaced after the walk has succeeded, so a walk that fails midway leaves no
    // half-filled index.
    by_endpoint_ = std::move(by_endpoint);
    endpoint_by_id_ = std::move(by_id);
    // This version was read before the walk: if it was 7 and a commit made it 8 meanwhile, the
    // next lookup sees 8 and walks again, so the change is not missed.
    built_ = version;
    return true;
  }

  const RegistryVersion version_;
  const RegistryWalk walk_;
  core::Mutex mu_;
  std::optional<uint64_t> built_ GUARDED_BY(mu_);  // the version walked
  std::map<std::string, MinerPeer> by_endpoint_ GUARDED_BY(mu_);
  std::map<int64_t, std::string> endpoint_by_id_ GUARDED_BY(mu_);
};

}  // namespace

MinerLookups IndexedMiners(RegistryVersion version, RegistryWalk walk) {
  // Both functions hold the index by shared pointer, so it lives as long as either of them and one
  // walk serves both.
  auto index = std::make_shared<MinerPeerIndex>(std::move(version), std::move(walk));
  return {[index](const std::string& endpoint) { return index->Find(endpoint); },
          [index](int64_t id) { return index->EndpointOf(id); }};
}

MinerByEndpoint IndexedMinerByEndpoint(RegistryVersion version, RegistryWalk walk) {
  return IndexedMiners(std::move(version), std::move(walk)).by_endpoint;
}

MinerLookups NodeMiners(std::shared_ptr<ChainNode> node) {
  return IndexedMiners([node] { return node->StateVersion(); },
                       [node](const std::function<void(const storage::MinerView&)>& each) {
                         return ForEachNodeMiner(*node, each);
                       });
}

MinerByEndpoint NodeMinerByEndpoint(std::shared_ptr<ChainNode> node) {
  return NodeMiners(std::move(node)).by_endpoint;
}

}  // namespace zelk::fakenet
