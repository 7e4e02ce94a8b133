// The iterative closest-peer lookup of Kademlia, apart from the network: starting from seed
// peers, ask the nearest not yet asked peers for peers nearer to the target, `alpha` at a time,
// until the `k` nearest peers that have not failed have all answered (or `stop` says enough).
// A peer that fails is never asked again and leaves the result. The query function is called
// from up to `alpha` threads at once.
//
// Answers come from other nodes, so the lookup is bounded whatever they say: it takes the `k`
// peers of an answer nearest to the target (the rest are dropped), and it makes at most
// `max_queries` queries, failed ones included (a node that names peers that cannot be reached
// spends the lookup's budget, not more dials).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/core/error.h"
#include "platform/libp2p/kad/kad_key.h"
#include "platform/libp2p/kad/message.h"

namespace zelk::libp2p::kad {

inline constexpr size_t kAlpha = 3;
inline constexpr size_t kMaxLookupQueries = 100;

struct LookupOptions {
  size_t alpha = kAlpha;
  size_t k = 20;
  size_t max_queries = kMaxLookupQueries;
  // Called after every answer, under the lookup's lock; true ends the lookup early.
  std::function<bool()> stop;
};

// The peers one peer answered with (its closer peers).
using QueryFn = std::function<core::Result<std::vector<PeerRecord>>(const PeerRecord& peer)>;

struct LookupResult {
  std::vector<PeerRecord> closest;  // the k nearest that answered, nearest first
  size_t asked = 0;                 // queries made
  size_t failed = 0;                // of which failed
};

// Our own id (`self`) is never asked nor returned.
LookupResult RunLookup(const KadKey& target, const PeerId& self, std::vector<PeerRecord> seeds,
                       const QueryFn& query, const LookupOptions& options = {});

}  // namespace zelk::libp2p::kad
