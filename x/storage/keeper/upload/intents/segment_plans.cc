/*
 * Checks segment sizes against the file size, and declared shard hashes against the segment roots.
 * ValidateSegmentPlans derives the expected sizes from the first segment and the bytes left;
 * ValidateShardHashes cuts a flat list into groups of six and recomputes the root of each group.
 * Both stop at the first error and keep segment order in their results.
 */
#include "x/storage/keeper/upload/intents/segment_plans.h"

#include <algorithm>

#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/keeper/upload/intents/intent_limits.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::storage::keeper {

core::Result<ValidatedSegments> ValidateSegmentPlans(std::span<const SegmentPlan> plans,
                                                     uint64_t file_size) {
  if (plans.empty() || plans.size() > kMaxIntentSegments) {
    return core::Fail(Errorf("segment plans must be 1..%d", {Dec(kMaxIntentSegments)}));
  }
  const uint32_t first = plans[0].Size_;
  // Checked before the loop because this size sets what is expected of the later segments.
  if (first < 1 || first > kMaxSegmentSize) {
    return core::Fail(
        Errorf("segment size %d outside 1..%d", {Dec(first), Dec(kMaxSegmentSize)}));
  }
  ValidatedSegments out;
  out.sizes.reserve(plans.size());
  out.roots.reserve(plans.size());
  uint64_t sum = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    // sum never passes file_size: each size added equals a part of what is left.
    const uint64_t want = std::min<uint64_t>(first, file_size - sum);
    // For a file of 10,000,000 bytes and a first size of 4,000,000 the wanted sizes are 4,000,000,
    // 4,000,000 and 2,000,000. A first size above the file size is refused here as segment 0.
    if (plans[i].Size_ != want) {
      return core::Fail(Errorf("segment %d size %d, want %d",
                               {Dec(i), Dec(plans[i].Size_), Dec(want)}));
    }
    ASSIGN_OR_RETURN(Hash root, Hash32(plans[i].Root, "segments[" + Dec(i) + "].root"));
    out.sizes.push_back(plans[i].Size_);
    out.roots.push_back(root);
    sum += plans[i].Size_;
  }
  // Reached when the plans end before the file does: two segments of 1,000 for 2,001 bytes total
  // 2,000.
  if (sum != file_size) {
    return core::Fail(
        Errorf("segment sizes total %d, want file size %d", {Dec(sum), Dec(file_size)}));
  }
  return out;
}

core::Result<std::vector<std::array<Hash, 6>>> ValidateShardHashes(
    std::span<const core::Bytes> shard_hashes, uint16_t segment_count,
    std::span<const Hash> segment_roots) {
  const size_t want = static_cast<size_t>(segment_count) * core::kShardsPerSegment;
  if (shard_hashes.size() != want) {
    return core::Fail(Errorf("shard_hashes has %d entries, want %d",
                             {Dec(shard_hashes.size()), Dec(want)}));
  }
  std::vector<std::array<Hash, 6>> out(segment_count);
  for (size_t i = 0; i < segment_count; ++i) {
    for (size_t j = 0; j < core::kShardsPerSegment; ++j) {
      // Entry 7, for example, is shard 1 of segment 1.
      const size_t at = i * core::kShardsPerSegment + j;
      ASSIGN_OR_RETURN(out[i][j], Hash32(shard_hashes[at], "shard_hashes[" + Dec(at) + "]"));
    }
    // The bound is tested first, so a root list that is too short gives the mismatch error and is
    // not read past its end.
    if (i >= segment_roots.size() || MerkleRoot(out[i]) != segment_roots[i]) {
      return core::Fail(Errorf("segment %d shard hashes do not match its root", {Dec(i)}));
    }
  }
  return out;
}

}  // namespace zelk::storage::keeper
