// The registry's miners by endpoint, as the gateway's relay looks one up for every read and
// upload it carries to a miner behind a NAT. Walking the whole registry (and writing and parsing
// it as the GET /miners answer) for each of them cost the node's read lock and the gateway's
// processor in proportion to the registry's size, hundreds of times a second in a burst of
// repairs. The index is built from the chain's registry once per change of the node's committed
// state (ChainNode::StateVersion) and answers from memory in between: the same miner, in the
// same registry order (the first registered miner of an endpoint), as a walk would give. The
// same index finds a miner's endpoint by its registry id, as the batch relay asks for each
// batch it signs.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/relayed_shard_fetch.h"

namespace zelk::fakenet {

// A lookup on `node`'s committed registry. None for an endpoint no miner has, and while the
// registry cannot be read (a failed walk is not kept).
MinerByEndpoint NodeMinerByEndpoint(std::shared_ptr<ChainNode> node);

// The index over any registry: `version` says when the registry may have changed (read before
// each walk), `walk` calls its argument for every miner in registry order. Both must be safe
// to call from any thread; walks are made one at a time.
using RegistryVersion = std::function<uint64_t()>;
using RegistryWalk = std::function<std::expected<void, FakeReply>(
    const std::function<void(const storage::MinerView&)>& each)>;
MinerByEndpoint IndexedMinerByEndpoint(RegistryVersion version, RegistryWalk walk);

// The endpoint of the miner with registry id `id`, answered as a walk of GET /miners answers:
// the first miner listed with that id and an endpoint, else 404 "miner id <id> not found"; 502
// "the miner registry cannot be read" while it cannot be.
using EndpointOfMinerId = std::function<std::expected<std::string, FakeReply>(int64_t id)>;

// Both lookups on one index.
struct MinerLookups {
  MinerByEndpoint by_endpoint;
  EndpointOfMinerId endpoint_of_id;
};
MinerLookups IndexedMiners(RegistryVersion version, RegistryWalk walk);
MinerLookups NodeMiners(std::shared_ptr<ChainNode> node);

}  // namespace zelk::fakenet
