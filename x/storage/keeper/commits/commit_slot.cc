/*
 * Commits one receipt into its slot and brings everything derived from the receipts up to date.
 * The work has two halves: first the records are read, checked and changed as local copies, with
 * the root and diversity computed as if the receipt were already stored; then the results are
 * written through a branched context that is published by a single Write at the end. Checks and
 * counter limits therefore mostly fail before any write, and a failure during the writes returns
 * before that last step.
 */
#include "x/storage/keeper/commits/commit_slot.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/base/keeper_errors.h"
#include "x/storage/keeper/commits/receipt_slots.h"
#include "x/storage/keeper/commits/reserved_transfer.h"
#include "x/storage/keeper/finalize/auto_finalize_queue.h"
#include "x/storage/keeper/keys/commit_keys.h"
#include "x/storage/keeper/state/intent_records.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/receipt_root.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint16_t kMax16 = std::numeric_limits<uint16_t>::max();
constexpr uint8_t kStatusPending = 1;
constexpr uint8_t kStatusCommitting = 2;
constexpr uint8_t kStatusUploaded = 4;
constexpr uint8_t kStatusFinalized = 5;
constexpr uint8_t kStorageAwaitingUpload = 1;
constexpr uint8_t kStorageCommitted = 2;
constexpr uint8_t kPinnedCommitMode = 1;
// A segment counts as covered from its fourth committed receipt on.
constexpr uint8_t kCoveringShards = 4;
// The highest count a segment may have before one more receipt: at 5 another is accepted, at 6 it
// is refused.
constexpr uint8_t kMaxShardIndex = 5;

// The delta compares the new verdict with the flag stored in the segment, so the summary's counter
// can follow the flags without a rescan of the other segments.
struct Diversity {
  bool satisfied = false;
  int delta = 0;  // the change of DiversityReadySegments
};

// The diversity of segment `w` once `receipts` (the new one included) are committed.
core::Result<Diversity> SegmentDiversity(const std::map<uint16_t, Receipt>& receipts, uint16_t w,
                                         const SegmentState& seg) {
  std::map<uint32_t, unsigned> per_miner;
  const uint32_t first = uint32_t{w} * kShardsPerSegment;
  // The map is ordered by slot, so the segment's receipts lie together and the walk stops at the
  // first slot past them. The end is computed in 32 bits, so it cannot wrap for the last segment
  // of a large intent.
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
  // Both conditions must hold. With miners A, A, B, C there are 3 distinct and at most 2 per
  // miner, which satisfies a segment requiring 3 distinct and allowing 2 each. One more receipt
  // from A raises the maximum to 3 and the verdict turns false, giving delta -1 if the flag was
  // set.
  d.satisfied = distinct >= seg.RequiredDistinct && seg.MaxShardsPerMiner >= max_per_miner;
  if (d.satisfied && !seg.DiversitySatisfied) d.delta = 1;
  if (!d.satisfied && seg.DiversitySatisfied) d.delta = -1;
  return d;
}

}  // namespace

core::Result<CommittedSlot> CommitSlot(const Keeper& k, chain::Context& ctx,
                                       const Hash& intent_id, uint16_t slot,
                                       const Receipt& receipt, uint64_t size,
                                       const Hash& commit_hash) {
  const std::string id_hex = core::HexEncode(intent_id);
  ASSIGN_OR_RETURN(auto intent_found, GetIntent(k, ctx, intent_id));
  if (!intent_found.found) return core::Fail(Errorf("intent %s not found", {id_hex}));
  Intent intent = intent_found.value;
  // Both sides are widened to 32 bits so the product is not cut to 16. Passing this check also
  // guarantees that w is below SegmentCount, which the indexing by w further down relies on.
  if (uint32_t{slot} >= uint32_t{intent.SegmentCount} * kShardsPerSegment) {
    return core::Fail(Errorf("slot %d outside intent geometry", {Dec(slot)}));
  }
  const auto w = static_cast<uint16_t>(slot / kShardsPerSegment);
  const size_t shard = slot % kShardsPerSegment;
  const bool pinned = intent.CommitMode == kPinnedCommitMode;
  ASSIGN_OR_RETURN(auto seg_found, GetSegmentState(k, ctx, intent_id, w, pinned));
  if (!seg_found.found) return core::Fail(Errorf("segment %d not found", {Dec(w)}));
  SegmentState seg = seg_found.value;
  if (receipt.MinerID != seg.MinerIDs[shard]) {
    return core::Fail(Errorf("receipt miner %d does not match assignment %d",
                             {Dec(receipt.MinerID), Dec(seg.MinerIDs[shard])}));
  }
  ASSIGN_OR_RETURN(auto sum_found, GetCommitSummary(k, ctx, intent_id, intent.SegmentCount));
  if (!sum_found.found) return core::Fail(Errorf("commit summary for %s not found", {id_hex}));
  CommitSummary summary = sum_found.value;
  // The stored shape is checked before SegmentShardCounts is indexed by w and before a bit is set
  // in the bitmap.
  if (summary.SegmentShardCounts.size() != intent.SegmentCount ||
      summary.ReceiptBitmap.size() != kReceiptBitmapBytes) {
    return core::Fail("commit summary shape does not match intent geometry");
  }
  ASSIGN_OR_RETURN(auto held, GetReceipt(k, ctx, intent_id, slot));
  if (held.found) {
    // Sending the same receipt again succeeds without a write and returns the stored summary, so
    // counters and bytes are not counted twice. A receipt that differs in any compared field is a
    // conflict.
    if (held.value == receipt) return CommittedSlot{summary, false};
    return core::Fail(ErrReceiptSlotConflict());
  }
  if (summary.CommittedReceipts == kMax16 ||
      summary.CommittedBytes > std::numeric_limits<uint64_t>::max() - size) {
    return core::Fail(ErrCapacityOverflow());
  }
  ASSIGN_OR_RETURN(auto prior, GetMinerIntentAggregate(k, ctx, intent_id, receipt.MinerID));
  if (!prior.found) return core::Fail("miner intent aggregate not found");

  ASSIGN_OR_RETURN(auto receipts, receiptsBySlot(k, ctx, intent_id));
  // The new receipt is added to the local map only, so the root and the diversity below already
  // include it while the store is unchanged.
  receipts[slot] = receipt;
  std::vector<ReceiptFact> facts;
  facts.reserve(receipts.size());
  for (const auto& [s, r] : receipts) facts.push_back({s, r.MinerID, r.ShardHash});
  ASSIGN_OR_RETURN(Hash root, ReceiptRoot(facts));

  if (summary.SegmentShardCounts[w] > kMaxShardIndex) return core::Fail(ErrReceiptSlotConflict());
  ASSIGN_OR_RETURN(Diversity diversity, SegmentDiversity(receipts, w, seg));
  const int ready = int{summary.DiversityReadySegments} + diversity.delta;
  if (ready < 0 || ready > kMax16) return core::Fail(ErrCapacityOverflow());
  uint16_t distinct_miners = summary.DistinctMiners;
  // A miner with no committed receipt for this intent is new to it, so the distinct count grows
  // only on that miner's first one.
  if (prior.value.CommittedReceipts == 0) {
    if (distinct_miners == kMax16) return core::Fail(ErrCapacityOverflow());
    ++distinct_miners;
  }
  core::Bytes bitmap = summary.ReceiptBitmap;
  RETURN_IF_ERROR(setReceiptBit(bitmap, slot));

  const uint64_t height = static_cast<uint64_t>(ctx.BlockHeight());
  summary.ReceiptBitmap = std::move(bitmap);
  ++summary.CommittedReceipts;
  summary.CommittedBytes += size;
  const auto shards = static_cast<uint8_t>(summary.SegmentShardCounts[w] + 1);
  summary.SegmentShardCounts[w] = shards;
  // Equality, not at least, counts each segment once: going from 3 to 4 adds one, going from 4 to
  // 5 adds nothing.
  if (shards == kCoveringShards) ++summary.CoveredSegments;
  summary.DiversityReadySegments = static_cast<uint16_t>(ready);
  summary.DistinctMiners = distinct_miners;
  summary.ReceiptRoot = root;
  summary.LastCommitHash = commit_hash;
  summary.UpdatedHeight = height;
  // Diversity can be lost again through a later receipt, so this flag is recomputed on each commit
  // and may go back to false.
  summary.CoverageReady = summary.CoveredSegments == intent.SegmentCount &&
                          summary.DiversityReadySegments == intent.SegmentCount;

  // The status before this commit is kept, because the queue step below must tell an intent that
  // was already uploaded from one that becomes so now.
  const uint8_t old_status = intent.Status;
  if (intent.Status == kStatusPending) intent.Status = kStatusCommitting;
  if (intent.StorageStatus == kStorageAwaitingUpload) intent.StorageStatus = kStorageCommitted;
  bool became_uploaded = false;
  // A pending intent can pass through committing to uploaded in this one call. For an intent
  // already uploaded, ReadyAtUnix keeps its first value.
  if (summary.CoverageReady && old_status != kStatusUploaded &&
      intent.Status != kStatusFinalized) {
    intent.Status = kStatusUploaded;
    intent.ReadyAtUnix = ctx.BlockTime();
    became_uploaded = true;
  }

  // From here on writes must use c, not ctx: a write through ctx would remain even if a later step
  // failed.
  auto branch = k.cacheContext(ctx);
  chain::Context& c = branch->Ctx();
  RETURN_IF_ERROR(SetIntent(k, c, intent_id, intent));
  if (became_uploaded && intent.AutoFinalize) {
    AutoFinalizeQueue entry;
    entry.ReadyReceipts = summary.CommittedReceipts;
    entry.EnqueuedHeight = height;
    // An intent that becomes ready at height 100 is queued under 101, with 100 recorded as
    // EnqueuedHeight.
    RETURN_IF_ERROR(SetAutoFinalizeQueue(k, c, height + 1, intent_id, entry));
  } else if (old_status == kStatusUploaded && summary.CoverageReady && intent.AutoFinalize) {
    // The intent was uploaded by an earlier commit, so a further receipt only brings the receipt
    // count of its queue entry up to date.
    RETURN_IF_ERROR(updateAutoFinalizeReadyReceipts(k, c, summary.CommittedReceipts, intent_id));
  }
  ASSIGN_OR_RETURN(bool stored, PutReceipt(k, c, intent_id, slot, receipt));
  if (!stored) return core::Fail(ErrReceiptSlotConflict());
  auto st = k.store(c);
  RETURN_IF_ERROR(st.Set(MinerSlotKey(receipt.MinerID, intent_id, slot),
                         core::Bytes{prefix::kMarker}));
  PendingActivation pending{receipt.MinerID, receipt.ShardHash, receipt.CommittedHeight,
                            receipt.EvidenceHash, size};
  RETURN_IF_ERROR(st.Set(PendingActivationKey(intent_id, receipt.MinerID, slot),
                         EncodePendingActivation(pending)));
  RETURN_IF_ERROR(TransferReservedToUsed(k, c, intent_id, receipt.MinerID, size,
                                         receipt.ShardHash));
  // The aggregate is read again through the branch, after the transfer, so that anything the
  // transfer wrote to it is not overwritten from the earlier copy in prior.
  auto agg = GetMinerIntentAggregate(k, c, intent_id, receipt.MinerID);
  if (!agg || !agg->found) return core::Fail("miner intent aggregate not found");
  if (agg->value.CommittedReceipts == kMax16) return core::Fail(ErrCapacityOverflow());
  MinerIntentAggregate a = agg->value;
  ++a.CommittedReceipts;
  RETURN_IF_ERROR(SetMinerIntentAggregate(k, c, intent_id, receipt.MinerID, a));
  // The stored flag must move together with the summary's counter, since the next commit works out
  // its delta from it.
  seg.DiversitySatisfied = diversity.satisfied;
  RETURN_IF_ERROR(SetSegmentState(k, c, intent_id, w, pinned, seg));
  RETURN_IF_ERROR(SetCommitSummary(k, c, intent_id, summary));
  // This must stay the last step that touches state, as it publishes all the branch's writes at
  // once.
  branch->Write();
  return CommittedSlot{std::move(summary), true};
}

}  // namespace zelk::storage::keeper
