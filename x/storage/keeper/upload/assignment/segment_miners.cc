/*
 * Picks one segment's miners by trying the widest spread first and falling back to fewer miners
 * with more shards each. Each tier rebuilds its eligible list from the candidates' free bytes. No
 * free space is deducted here; the choices carry it unchanged.
 */
#include "x/storage/keeper/upload/assignment/segment_miners.h"

#include "x/storage/keeper/upload/assignment/assignment_errors.h"
#include "x/storage/keeper/upload/assignment/assignment_rotation.h"

namespace zelk::storage::keeper {

namespace {

// True when `free` covers `shards` shards of `shard_size` bytes (no 64-bit wrap).
bool Covers(uint64_t free, uint64_t shard_size, uint64_t shards) {
  // Dividing first keeps the product from wrapping; a zero shard size skips the division.
  if (shard_size != 0 && shards > UINT64_MAX / shard_size) return false;
  return free >= shard_size * shards;
}

}  // namespace

core::Result<SegmentChoice> ChooseSegmentMiners(std::span<const AssignmentCandidate> candidates,
                                                uint16_t segment_index, uint64_t shard_size,
                                                const Hash& intent_id) {
  std::vector<size_t> eligible;
  eligible.reserve(candidates.size());
  for (uint64_t n = 3; n >= 1; --n) {
    const uint64_t per = (n + 5) / n;
    eligible.clear();
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (Covers(candidates[i].free, shard_size, per)) eligible.push_back(i);
    }
    if (eligible.size() < n) continue;
    const uint64_t offset = AssignmentRotation(segment_index, eligible.size(), intent_id);
    SegmentChoice out;
    out.choices.reserve(n);
    for (uint64_t k = 0; k < n; ++k) {
      // With 7 eligible and offset 6 the window is entries 6, 0, 1. Having at least n eligible
      // keeps the picks distinct.
      size_t at = eligible[(offset + k) % eligible.size()];
      out.choices.push_back({at, candidates[at].miner_id, candidates[at].free});
    }
    for (size_t s = 0; s < kShardsPerSegment; ++s) out.picks[s] = static_cast<uint8_t>(s % n);
    out.max_per_miner = static_cast<uint8_t>(per);
    return out;
  }
  return core::Fail(ErrNoFeasibleMinerSet());
}

}  // namespace zelk::storage::keeper
