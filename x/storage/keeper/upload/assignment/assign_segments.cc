/*
 * Places the segments of an intent on miners, one after another, and totals the bytes each miner
 * reserves. ChooseSegmentMiners picks the miners for a segment; the loop then charges the picks
 * and carries the reduced free space into the next segment. A failure at any segment returns the
 * error alone, without the segments placed before it.
 */
#include "x/storage/keeper/upload/assignment/assign_segments.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/upload/assignment/assignment_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Sorts a copy, because std::unique drops only adjacent repeats and the caller's shard order must
// survive: {7, 3, 7, 9, 3, 5} gives 4.
uint8_t DistinctCount(const std::array<uint32_t, kShardsPerSegment>& ids) {
  std::array<uint32_t, kShardsPerSegment> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  return static_cast<uint8_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

}  // namespace

core::Result<IntentAssignment> AssignSegmentsOver(std::vector<AssignmentCandidate> candidates,
                                                  const Hash& intent_id,
                                                  std::span<const uint32_t> segment_sizes) {
  if (candidates.empty()) return core::Fail(ErrNoFeasibleMinerSet());
  IntentAssignment out;
  out.segments.reserve(segment_sizes.size());
  for (size_t i = 0; i < segment_sizes.size(); ++i) {
    if (segment_sizes[i] == 0) {
      return core::Fail(Wrapf(ErrNoFeasibleMinerSet(), "segment %d is empty", {Dec(i)}));
    }
    const uint64_t shard_size = AssignmentShardSize(segment_sizes[i]);
    ASSIGN_OR_RETURN(SegmentChoice choice,
                     ChooseSegmentMiners(candidates, static_cast<uint16_t>(i), shard_size,
                                         intent_id));
    SegmentAssignment seg;
    for (size_t s = 0; s < kShardsPerSegment; ++s) {
      // A reference, so a miner picked for two shards is charged twice: with 10 bytes free and
      // shards of 3, it ends at 4 free and 6 reserved.
      IndexedChoice& c = choice.choices[choice.picks[s]];
      seg.miner_ids[s] = c.miner_id;
      c.free -= shard_size;  // the tier's check guaranteed room for every pick
      out.reservations[c.miner_id] += shard_size;
    }
    // `choices` holds its own free counts; without this copy back, the next segment would be
    // offered space already promised.
    for (const IndexedChoice& c : choice.choices) candidates[c.index].free = c.free;
    seg.required = DistinctCount(seg.miner_ids);
    seg.max_per_miner = choice.max_per_miner;
    out.segments.push_back(seg);
  }
  return out;
}

}  // namespace zelk::storage::keeper
