// The choice of one segment's shard holders among the assignment candidates.
//
// Three tiers are tried in order: n = 3, 2, 1 distinct miners holding at most (n + 5) / n
// shards each (2, 3, 6). A candidate is eligible for a tier when its free bytes cover that many
// shards; with at least n eligible, the n consecutive eligible candidates from the rotation
// offset (wrapping) are chosen and shard s goes to choice s mod n.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr size_t kShardsPerSegment = core::kShardsPerSegment;

// A miner that can take data: active, with free bytes (capacity less reserved and used).
struct AssignmentCandidate {
  uint32_t miner_id = 0;
  uint64_t free = 0;
};

// A chosen candidate: its position in the candidate list and its free bytes as shards are
// placed on it.
struct IndexedChoice {
  size_t index = 0;
  uint32_t miner_id = 0;
  uint64_t free = 0;
};

struct SegmentChoice {
  std::vector<IndexedChoice> choices;
  // picks[s] indexes `choices` for shard s.
  std::array<uint8_t, kShardsPerSegment> picks{};
  uint8_t max_per_miner = 0;
};

// Fails with ErrNoFeasibleMinerSet() when not even one candidate has room for six shards.
core::Result<SegmentChoice> ChooseSegmentMiners(std::span<const AssignmentCandidate> candidates,
                                                uint16_t segment_index, uint64_t shard_size,
                                                const Hash& intent_id);

}  // namespace zelk::storage::keeper
