/*
 * Commits one receipt into the working set of an intent. CommitSlot validates the slot against the
 * assignment, updates the summary, segment, miner aggregate and receipt tree in memory, moves the
 * intent's status forward, and writes the records that belong to the slot alone. The shared
 * records stay in `work`, so the caller must flush it after the last slot. After an error the
 * working set may be half changed and must be discarded with its branch.
 */
#include "x/storage/keeper/upload/commits/commit_slot.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/receipt_slots.h"
#include "x/storage/keeper/upload/commits/reserved_transfer.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint16_t kMax16 = std::numeric_limits<uint16_t>::max();
constexpr uint8_t kStatusPending = 1;
constexpr uint8_t kStatusCommitting = 2;
constexpr uint8_t kStatusUploaded = 4;
constexpr uint8_t kStatusFinalized = 5;
constexpr uint8_t kStorageAwaitingUpload = 1;
constexpr uint8_t kStorageCommitted = 2;
constexpr uint8_t kCoveringShards = core::kDataShards;
constexpr uint8_t kMaxShardIndex = core::kShardsPerSegment - 1;

struct Diversity {
  bool satisfied = false;
  int delta = 0;  // the change of DiversityReadySegments
};

// The diversity of segment `w` once `receipts` (the new one included) are committed.
core::Result<Diversity> SegmentDiversity(const std::map<uint16_t, Receipt>& receipts, uint16_t w,
                                         const SegmentState& seg) {
  std::map<uint32_t, unsigned> per_miner;
  // Kept in 32 bits so that the end of the range, first + kShardsPerSegment, cannot wrap.
  const uint32_t first = uint32_t{w} * kShardsPerSegment;
  for (auto it = receipts.lower_bound(static_cast<uint16_t>(first));
       it != receipts.end() && it->first < first + kShardsPerSegment; ++it) {
    unsigned& n = per_miner[it->second.MinerID];
    if (n == std::numeric_limits<uint8_t>::max()) return core::Fail(ErrCapacityOverflow());
    ++n;
  }
  unsigned max_per_miner = 0;
  for (const auto& [miner, n] : per_miner) max_per_miner = std::max(max_per_miner, n);
  const auto distinct = static_cast<uint8_t>(per_miner.size());
  Diversity d;
  d.satisfied = distinct >= seg.RequiredDistinct && seg.MaxShardsPerMiner >= max_per_miner;
  // The stored flag is the state before this receipt. With 3 distinct miners required and at most
  // 2 shards each, the third miner's first shard gives +1; a fourth shard that keeps the limits
  // gives 0. A shard that takes a miner over its limit gives -1.
  if (d.satisfied && !seg.DiversitySatisfied) d.delta = 1;
  if (!d.satisfied && seg.DiversitySatisfied) d.delta = -1;
  return d;
}

}  // namespace

// Returns true when the receipt was added and false when an equal one was already held, in which
// case no totals change. A different receipt in the same slot is a conflict.
core::Result<bool> CommitSlot(const Keeper& k, chain::Context& ctx, CommitWork& work, uint16_t slot,
                              const Receipt& receipt, uint64_t size, const Hash& commit_hash) {
  const Hash& intent_id = work.intent_id;
  Intent& intent = work.intent;
  if (uint32_t{slot} >= uint32_t{intent.SegmentCount} * kShardsPerSegment) {
    return core::Fail(Errorf("slot %d outside intent geometry", {Dec(slot)}));
  }
  const auto w = static_cast<uint16_t>(slot / kShardsPerSegment);
  const size_t shard = slot % kShardsPerSegment;
  ASSIGN_OR_RETURN(SegmentState * seg, workSegment(k, ctx, work, w));
  if (receipt.MinerID != seg->MinerIDs[shard]) {
    return core::Fail(Errorf("receipt miner %d does not match assignment %d",
                             {Dec(receipt.MinerID), Dec(seg->MinerIDs[shard])}));
  }
  CommitSummary& summary = work.summary;
  std::map<uint16_t, Receipt>& segment_receipts = work.segment_receipts[w];
  if (auto held = segment_receipts.find(slot); held != segment_receipts.end()) {
    if (held->second == receipt) return false;
    return core::Fail(ErrReceiptSlotConflict());
  }
  // Tested before anything is added; subtracting `size` from the maximum avoids overflowing in the
  // test itself.
  if (summary.CommittedReceipts == kMax16 ||
      summary.CommittedBytes > std::numeric_limits<uint64_t>::max() - size) {
    return core::Fail(ErrCapacityOverflow());
  }
  ASSIGN_OR_RETURN(MinerIntentAggregate * prior, workAggregate(k, ctx, work, receipt.MinerID));
  // Must be read before the aggregate is incremented below, or no miner would ever count as new to
  // the intent.
  const bool first_of_miner = prior->CommittedReceipts == 0;
  RETURN_IF_ERROR(work.tree.Add({slot, receipt.MinerID, receipt.ShardHash}));

  // Only the slot's own segment matters to its diversity, and only the slot's path changes in
  // the receipt tree.
  // A failure from here on drops the whole batch, so the working copies change in place.
  if (summary.SegmentShardCounts[w] > kMaxShardIndex) return core::Fail(ErrReceiptSlotConflict());
  segment_receipts.emplace(slot, receipt);
  ASSIGN_OR_RETURN(Diversity diversity, SegmentDiversity(segment_receipts, w, *seg));
  // Computed as a signed int because the delta may be -1, then range-checked before it is narrowed
  // back.
  const int ready = int{summary.DiversityReadySegments} + diversity.delta;
  if (ready < 0 || ready > kMax16) return core::Fail(ErrCapacityOverflow());
  uint16_t distinct_miners = summary.DistinctMiners;
  if (first_of_miner) {
    if (distinct_miners == kMax16) return core::Fail(ErrCapacityOverflow());
    ++distinct_miners;
  }
  RETURN_IF_ERROR(setReceiptBit(summary.ReceiptBitmap, slot));
  RETURN_IF_ERROR(TransferReservedToUsed(k, ctx, work, receipt.MinerID, size, receipt.ShardHash));
  if (prior->CommittedReceipts == kMax16) return core::Fail(ErrCapacityOverflow());

  const uint64_t height = static_cast<uint64_t>(ctx.BlockHeight());
  ++summary.CommittedReceipts;
  summary.CommittedBytes += size;
  const auto shards = static_cast<uint8_t>(summary.SegmentShardCounts[w] + 1);
  summary.SegmentShardCounts[w] = shards;
  // Equality, not >=, counts a segment once: the count rises by one per receipt, and shards beyond
  // the covering number leave the total alone.
  if (shards == kCoveringShards) ++summary.CoveredSegments;
  summary.DiversityReadySegments = static_cast<uint16_t>(ready);
  summary.DistinctMiners = distinct_miners;
  // The receipt was added to the tree above, so this root includes it.
  summary.ReceiptRoot = work.tree.Root();
  summary.LastCommitHash = commit_hash;
  summary.UpdatedHeight = height;
  // Coverage alone is not enough: with 3 segments, all 3 covered but 2 diverse leaves this false.
  summary.CoverageReady = summary.CoveredSegments == intent.SegmentCount &&
                          summary.DiversityReadySegments == intent.SegmentCount;
  seg->DiversitySatisfied = diversity.satisfied;
  ++prior->CommittedReceipts;

  // Taken before any change. An intent that was already uploaded keeps its first ReadyAtUnix and
  // takes the queue update below instead of a second entry.
  const uint8_t old_status = intent.Status;
  if (intent.Status == kStatusPending) intent.Status = kStatusCommitting;
  if (intent.StorageStatus == kStorageAwaitingUpload) intent.StorageStatus = kStorageCommitted;
  bool became_uploaded = false;
  if (summary.CoverageReady && old_status != kStatusUploaded && intent.Status != kStatusFinalized) {
    intent.Status = kStatusUploaded;
    intent.ReadyAtUnix = ctx.BlockTime();
    became_uploaded = true;
  }

  // The entry is queued for the next height with the receipt count of this moment. Receipts that
  // arrive later, while the intent stays ready, only refresh that count.
  if (became_uploaded && intent.AutoFinalize) {
    AutoFinalizeQueue entry;
    entry.ReadyReceipts = summary.CommittedReceipts;
    entry.EnqueuedHeight = height;
    RETURN_IF_ERROR(SetAutoFinalizeQueue(k, ctx, height + 1, intent_id, entry));
  } else if (old_status == kStatusUploaded && summary.CoverageReady && intent.AutoFinalize) {
    RETURN_IF_ERROR(updateAutoFinalizeReadyReceipts(k, ctx, summary.CommittedReceipts, intent_id));
  }
  // From here on only records keyed by this slot are written. They go to the store at once,
  // through the caller's context, and not through `work`.
  auto st = k.store(ctx);
  RETURN_IF_ERROR(st.Set(SlotReceiptKey(intent_id, slot), EncodeReceipt(receipt)));
  RETURN_IF_ERROR(IndexReceiptShard(k, ctx, intent_id, slot, receipt));
  // The value is just a marker; the miner, intent and slot are all in the key.
  RETURN_IF_ERROR(
      st.Set(MinerSlotKey(receipt.MinerID, intent_id, slot), core::Bytes{prefix::kMarker}));
  PendingActivation pending{receipt.MinerID, receipt.ShardHash, receipt.CommittedHeight,
                            receipt.EvidenceHash, size};
  RETURN_IF_ERROR(st.Set(PendingActivationKey(intent_id, receipt.MinerID, slot),
                         EncodePendingActivation(pending)));
  return true;
}

}  // namespace zelk::storage::keeper
