// The miners of every segment of a new intent and the bytes each miner reserves for it.
//
// Segments are placed in order over one working copy of the candidates' free bytes, so a later
// segment sees the space promised to earlier ones. Each shard of a segment of size s counts
// ceil(s / 4) bytes against its miner. Nothing is written: the caller books the result.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/keeper/upload/assignment/segment_miners.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct SegmentAssignment {
  // miner_ids[s] holds shard s.
  std::array<uint32_t, kShardsPerSegment> miner_ids{};
  // The number of distinct miners among the six.
  uint8_t required = 0;
  // The most shards one miner of this segment may hold.
  uint8_t max_per_miner = 0;
};

struct IntentAssignment {
  std::vector<SegmentAssignment> segments;  // in segment order
  // Bytes reserved per miner id, summed over all segments.
  std::map<uint32_t, uint64_t> reservations;
};

// (size + 3) / 4 in 64-bit arithmetic.
inline uint64_t AssignmentShardSize(uint32_t segment_size) {
  return (static_cast<uint64_t>(segment_size) + core::kDataShards - 1) / core::kDataShards;
}

// Candidates sorted by miner id. Errors: ErrNoFeasibleMinerSet() for no candidate or a segment
// no tier can hold, "%w: segment %d is empty" around it for a size of 0.
core::Result<IntentAssignment> AssignSegmentsOver(std::vector<AssignmentCandidate> candidates,
                                                  const Hash& intent_id,
                                                  std::span<const uint32_t> segment_sizes);

}  // namespace zelk::storage::keeper
