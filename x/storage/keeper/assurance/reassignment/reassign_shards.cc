/*
 * Gives each slot that still lacks a receipt a miner from the current candidate list, and rebuilds
 * the reservations to match. ReassignShards puts a pause check in front of ReassignStorageShards,
 * which walks the segments and asks pickReassignCandidate for a position only when the assigned
 * miner cannot keep its slot. Room, placements and used miners are tracked by position in one
 * candidate list, and the room left carries over from segment to segment. Writes go to a branched
 * context, with miners and aggregates gathered in an ActiveProjection, and reach the caller's
 * context only at the end, so an error or a run without changes leaves its state as it was.
 */
#include "x/storage/keeper/assurance/reassignment/reassign_shards.h"

#include <algorithm>
#include <limits>

#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"
#include "x/storage/keeper/deal/messages/deal_messages.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/keeper/upload/assignment/assignment_candidates.h"
#include "x/storage/keeper/upload/assignment/assignment_errors.h"
#include "x/storage/keeper/upload/assignment/assignment_rotation.h"
#include "x/storage/keeper/upload/commits/receipt_slots.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

uint32_t Count(const std::map<size_t, uint32_t>& m, size_t at) {
  auto it = m.find(at);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

// The result is an index into candidates, not a miner id; placements, used and free are keyed by
// that same index, so free needs one entry for each candidate.
core::Result<size_t> pickReassignCandidate(const std::vector<AssignmentCandidate>& candidates,
                                           const std::map<size_t, uint32_t>& placements,
                                           const std::set<size_t>& used,
                                           const std::vector<uint64_t>& free,
                                           uint64_t shard_size, uint32_t cap, bool distinct,
                                           const Hash& intent_id, uint16_t segment,
                                           uint8_t shard) {
  // Keeps candidate order, which the rotation below relies on to reach the same pick on every
  // node.
  auto take = [&](bool want_distinct) {
    std::vector<size_t> taken;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (Count(placements, i) < cap && free[i] >= shard_size &&
          (!want_distinct || !used.contains(i))) {
        taken.push_back(i);
      }
    }
    return taken;
  };
  std::vector<size_t> taken = take(distinct);
  if (taken.empty() && distinct) taken = take(false);
  if (taken.empty()) {
    return core::Fail(Wrapf(ErrNoFeasibleMinerSet(),
                            "segment %d cannot place shard %d within cap %d (candidates: %d)",
                            {Dec(segment), Dec(shard), Dec(cap), Dec(candidates.size())}));
  }
  // The set is not empty here, so the modulus is at least 1. With positions {1, 2, 3}, a rotation
  // of 2 and shard 4, (2 + 4) mod 3 = 0 takes position 1.
  const uint64_t m = taken.size();
  const uint64_t r = AssignmentRotation(segment, m, intent_id);
  return taken[(r + shard) % m];
}

core::Result<MsgReassignShardsResponse> ReassignStorageShards(const Keeper& k,
                                                              chain::Context& ctx,
                                                              const MsgReassignShards& msg) {
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k, ctx, msg.Signer, msg.IntentId));
  const Hash& intent_id = owned.intent_id;
  ASSIGN_OR_RETURN(Found<Intent> found, GetIntent(k, ctx, intent_id));
  Intent intent = std::move(found.value);
  if (intent.Status != kIntentStatusPending && intent.Status != kIntentStatusCommitting &&
      intent.Status != kIntentStatusUploaded) {
    return core::Fail(Wrapf(ErrLifecycleTransition(), "intent status %d cannot be reassigned",
                            {Dec(intent.Status)}));
  }
  const int64_t now = ctx.BlockTime();
  // A deadline of 0 sets no limit, and a block at exactly the deadline is still in time.
  if (intent.DeadlineUnix > 0 && intent.DeadlineUnix < now) {
    return core::Fail(Wrapf(ErrLifecycleTransition(), "upload deadline passed"));
  }
  MsgReassignShardsResponse response;
  ASSIGN_OR_RETURN(auto receipts, receiptsBySlot(k, ctx, intent_id));
  const uint32_t slots = uint32_t{intent.SegmentCount} * core::kShardsPerSegment;
  bool missing_any = false;
  // Stops at the first slot without a receipt; when there is none, the call succeeds with zero
  // reassigned before the summary is even read.
  for (uint32_t s = 0; s < slots && !missing_any; ++s) missing_any = !receipts.contains(s);
  if (!missing_any) return response;
  ASSIGN_OR_RETURN(Found<CommitSummary> summary_found,
                   GetCommitSummary(k, ctx, intent_id, intent.SegmentCount));
  CommitSummary summary = std::move(summary_found.value);
  // Checked before the branch is made, since the segment counters of this summary are adjusted and
  // written back below.
  if (!summary_found.found || summary.SegmentShardCounts.size() != intent.SegmentCount ||
      summary.ReceiptBitmap.size() != kReceiptBitmapBytes) {
    return core::Fail(Errorf("commit summary shape does not match intent geometry"));
  }
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ActiveProjection cache;
  // The intent's old reservations are given up first, because the loop below reserves anew for
  // each missing slot, including those that keep their miner; otherwise such shards would be
  // reserved twice.
  RETURN_IF_ERROR(releaseReservations(k, b, cache, intent_id));
  ASSIGN_OR_RETURN(std::vector<AssignmentCandidate> candidates, ActiveAssignmentCandidates(k, b));
  if (candidates.empty()) {
    return core::Fail(
        Wrapf(ErrNoFeasibleMinerSet(), "no active miner with free capacity to reassign to"));
  }
  const size_t n = candidates.size();
  // The cap is six shards divided by n, rounded up, and stays at 2 from three candidates on: n = 1
  // gives 6, n = 2 gives 7 / 2 = 3. The empty list was refused above, so n is not zero.
  const uint32_t base_cap = n >= 3 ? 2 : static_cast<uint32_t>((n + 5) / n);
  const uint32_t required = static_cast<uint32_t>(std::min<size_t>(n, 3));
  const bool pinned = intent.CommitMode == 1;
  // Maps a miner id to its candidate position; a miner absent from this map cannot keep or receive
  // a slot.
  std::map<uint32_t, size_t> position;
  std::vector<uint64_t> free;
  for (size_t i = 0; i < n; ++i) {
    position[candidates[i].miner_id] = i;
    free.push_back(candidates[i].free);
  }
  // Bytes to reserve per miner, summed over all segments and applied once after the loop.
  std::map<uint32_t, uint64_t> added;
  bool changed = false;
  for (uint16_t segment = 0; segment < intent.SegmentCount; ++segment) {
    ASSIGN_OR_RETURN(Found<SegmentState> seg_found,
                     GetSegmentState(k, b, intent_id, segment, pinned));
    if (!seg_found.found) return core::Fail(Errorf("segment %d not found", {Dec(segment)}));
    const SegmentState seg = seg_found.value;
    std::vector<uint16_t> missing;
    std::map<size_t, uint32_t> placements;
    std::set<size_t> used;
    // Counts receipts by miner id, including miners that are no longer candidates, whereas
    // placements and used cover candidates only. The cap and the diversity flag need the full
    // count.
    std::map<uint32_t, uint32_t> holders;
    for (uint16_t s = segment * core::kShardsPerSegment;
         s < segment * core::kShardsPerSegment + core::kShardsPerSegment; ++s) {
      auto r = receipts.find(s);
      if (r == receipts.end()) {
        missing.push_back(s);
        continue;
      }
      auto p = position.find(r->second.MinerID);
      if (p != position.end()) {
        ++placements[p->second];
        used.insert(p->second);
      }
      ++holders[r->second.MinerID];
    }
    // A fully delivered segment keeps its stored rules and flag, even if the candidate list would
    // now give others.
    if (missing.empty()) continue;
    uint32_t most = 0;
    for (const auto& [miner, count] : holders) most = std::max(most, count);
    // Receipts already delivered may exceed the base cap, so the cap rises to fit them: with a
    // base of 2 and one miner holding 3, it becomes 3 for the whole segment.
    const uint32_t cap = std::max(base_cap, most);
    // Rounded up, so a size one byte over a multiple of kDataShards costs each shard a full extra
    // byte.
    const uint64_t shard_size = (uint64_t{seg.Size} + core::kDataShards - 1) / core::kDataShards;
    // Data shards are placed before the others, each group in slot order. The order matters
    // because every placement uses up cap, room and distinct miners for the next.
    std::stable_partition(missing.begin(), missing.end(), [](uint16_t s) {
      return s % core::kShardsPerSegment < core::kDataShards;
    });
    // Starts from the stored assignment, so slots with a receipt keep their miner id.
    std::array<uint32_t, core::kShardsPerSegment> ids = seg.MinerIDs;
    for (uint16_t slot : missing) {
      const uint8_t shard = static_cast<uint8_t>(slot % core::kShardsPerSegment);
      const uint32_t current = ids[shard];
      // Evaluated again for each slot: once enough different candidates are in use, later shards
      // may share a miner.
      const bool distinct = shard < 4 && used.size() < required;
      size_t chosen = 0;
      auto cur = position.find(current);
      // The assigned miner stays only if it passes the same cap, room and distinctness tests a new
      // pick would face.
      if (cur != position.end() && Count(placements, cur->second) < cap &&
          free[cur->second] >= shard_size && (!used.contains(cur->second) || !distinct)) {
        chosen = cur->second;
      } else {
        ASSIGN_OR_RETURN(chosen, pickReassignCandidate(candidates, placements, used, free,
                                                       shard_size, cap, distinct, intent_id,
                                                       segment, shard));
        ids[shard] = candidates[chosen].miner_id;
        // When distinct miners run out, the pick may fall back to the miner already assigned,
        // which does not count as a move.
        if (ids[shard] != current) ++response.Reassigned;
      }
      ++placements[chosen];
      used.insert(chosen);
      // Cannot wrap below zero: both ways of choosing require at least shard_size free.
      free[chosen] -= shard_size;
      added[candidates[chosen].miner_id] += shard_size;
    }
    std::set<uint32_t> distinct_ids(ids.begin(), ids.end());
    const uint32_t new_required =
        std::min<uint32_t>(static_cast<uint32_t>(distinct_ids.size()), required);
    // Judged by miners that have delivered, not by those merely assigned.
    const bool satisfied = holders.size() >= new_required;
    // The summary counter moves by one only when this segment's flag flips, so it keeps matching
    // the stored flags.
    if (satisfied != seg.DiversitySatisfied) {
      const int next = int{summary.DiversityReadySegments} + (satisfied ? 1 : -1);
      if (next < 0 || next > 150) return core::Fail(ErrCapacityOverflow());
      summary.DiversityReadySegments = static_cast<uint16_t>(next);
      changed = true;
    }
    if (ids != seg.MinerIDs || new_required != seg.RequiredDistinct ||
        cap != seg.MaxShardsPerMiner || satisfied != seg.DiversitySatisfied) {
      changed = true;
    }
    SegmentState next = seg;
    next.MinerIDs = ids;
    next.RequiredDistinct = static_cast<uint8_t>(new_required);
    next.MaxShardsPerMiner = static_cast<uint8_t>(cap);
    next.DiversitySatisfied = satisfied;
    RETURN_IF_ERROR(SetSegmentState(k, b, intent_id, segment, pinned, next));
  }
  // Returning without Write drops the branch together with the released reservations, so the
  // stored ones stay in force.
  if (!changed) return response;
  for (const auto& [miner_id, bytes] : added) {
    // Segments of size zero give shards of zero bytes, which need no reservation.
    if (bytes == 0) continue;
    ASSIGN_OR_RETURN(Miner m, activeMiner(k, b, cache, miner_id));
    if (m.Status != kMinerStatusActive) return core::Fail(ErrMinerNotActive());
    const uint64_t held = m.UsedBytes + m.ReservedBytes;
    // The first test catches a wrapped sum and the second keeps the subtraction from wrapping.
    // With capacity 100, used 60 and reserved 20, a request for 30 fails because only 20 is left.
    if (held < m.UsedBytes || held > m.CapacityBytes || m.CapacityBytes - held < bytes) {
      return core::Fail(ErrMinerCapacityInsufficient());
    }
    m.ReservedBytes += bytes;
    cache.miners[miner_id] = m;
    // A miner new to the intent has no aggregate yet: it starts at zero.
    MinerIntentAggregate a;
    // The cached aggregate goes first, as it may carry changes from earlier in this call that a
    // fresh read would lose.
    if (auto cached = cache.aggregates.find(miner_id); cached != cache.aggregates.end()) {
      a = cached->second;
    } else {
      ASSIGN_OR_RETURN(Found<MinerIntentAggregate> stored,
                       GetMinerIntentAggregate(k, b, intent_id, miner_id));
      a = stored.value;
    }
    a.ReservedBytes += bytes;
    cache.aggregates[miner_id] = a;
  }
  summary.CoverageReady = summary.CoveredSegments == intent.SegmentCount &&
                          summary.DiversityReadySegments == intent.SegmentCount;
  // An intent already uploaded keeps its original ReadyAtUnix.
  if (summary.CoverageReady && intent.Status != kIntentStatusUploaded) {
    intent.Status = kIntentStatusUploaded;
    intent.ReadyAtUnix = now;
  }
  const uint64_t height = static_cast<uint64_t>(b.BlockHeight());
  summary.UpdatedHeight = height;
  if (intent.AutoFinalize && summary.CoverageReady) {
    ASSIGN_OR_RETURN(Found<AutoFinalizeQueue> queued, GetAutoFinalizeQueue(k, b, intent_id));
    // An existing queue entry only has its receipt count refreshed; a new one is set for the next
    // block.
    if (queued.found) {
      RETURN_IF_ERROR(updateAutoFinalizeReadyReceipts(k, b, summary.CommittedReceipts, intent_id));
    } else {
      RETURN_IF_ERROR(SetAutoFinalizeQueue(k, b, height + 1, intent_id,
                                           AutoFinalizeQueue{0, 0, summary.CommittedReceipts,
                                                             height}));
    }
  }
  RETURN_IF_ERROR(SetCommitSummary(k, b, intent_id, summary));
  // Must come before Write, or the miners, aggregates and intent status gathered so far would be
  // missing from the result.
  RETURN_IF_ERROR(commitActiveProjection(k, b, cache, intent_id, intent));
  branch->Write();
  return response;
}

core::Result<MsgReassignShardsResponse> ReassignShards(const Keeper& k, chain::Context& ctx,
                                                       const MsgReassignShards& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  return ReassignStorageShards(k, ctx, msg);
}

}  // namespace zelk::storage::keeper
