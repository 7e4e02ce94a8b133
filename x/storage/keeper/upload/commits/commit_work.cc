/*
 * Gathers the records that one batch commit changes, lends them out for editing and stores them at
 * the end. LoadCommitWork reads the intent, summary and receipts first; the three lookup functions
 * then bring in segments, aggregates and miners as slots need them. The pointers they return lead
 * into the maps of the CommitWork, so edits are held there until FlushCommitWork writes them, and
 * a batch that never flushes loses them.
 */
#include "x/storage/keeper/upload/commits/commit_work.h"

#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/receipt_slots.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<CommitWork> LoadCommitWork(const Keeper& k, chain::Context& ctx,
                                        const Hash& intent_id) {
  const std::string id_hex = core::HexEncode(intent_id);
  ASSIGN_OR_RETURN(auto intent, GetIntent(k, ctx, intent_id));
  if (!intent.found) return core::Fail(Errorf("intent %s not found", {id_hex}));
  ASSIGN_OR_RETURN(auto summary, GetCommitSummary(k, ctx, intent_id, intent.value.SegmentCount));
  if (!summary.found) return core::Fail(Errorf("commit summary for %s not found", {id_hex}));
  // Checked before any slot is committed, so that the summary has one shard count per segment and
  // a full-length bitmap when the counters and bits are changed.
  if (summary.value.SegmentShardCounts.size() != intent.value.SegmentCount ||
      summary.value.ReceiptBitmap.size() != kReceiptBitmapBytes) {
    return core::Fail("commit summary shape does not match intent geometry");
  }
  ASSIGN_OR_RETURN(auto stored, receiptsBySlot(k, ctx, intent_id));
  std::vector<ReceiptFact> facts;
  facts.reserve(stored.size());
  for (const auto& [slot, r] : stored) facts.push_back({slot, r.MinerID, r.ShardHash});
  ASSIGN_OR_RETURN(ReceiptTree tree, ReceiptTree::Build(facts));
  // Aggregate initialisation follows the field order of CommitWork: the five empty braces are the
  // maps from segments to shard_refs. Reordering the struct's fields means reordering this list.
  CommitWork w{
      intent_id, std::move(intent.value), std::move(summary.value), std::move(tree), {}, {}, {}, {},
      {}};
  // Groups the receipts by segment through integer division: with six shards to a segment, slot 13
  // falls in segment 2, since 13 / 6 = 2.
  for (auto& [slot, r] : stored) {
    w.segment_receipts[static_cast<uint16_t>(slot / kShardsPerSegment)].emplace(slot, r);
  }
  return w;
}

core::Result<SegmentState*> workSegment(const Keeper& k, chain::Context& ctx, CommitWork& work,
                                        uint16_t segment) {
  // A std::map keeps its elements in place when others are inserted, so a pointer returned here
  // stays valid while later slots load more segments. The aggregate and miner lookups rely on the
  // same property.
  if (auto it = work.segments.find(segment); it != work.segments.end()) return &it->second;
  const bool pinned = work.intent.CommitMode == kCommitModePinned;
  ASSIGN_OR_RETURN(auto seg, GetSegmentState(k, ctx, work.intent_id, segment, pinned));
  if (!seg.found) return core::Fail(Errorf("segment %d not found", {Dec(segment)}));
  return &work.segments.emplace(segment, std::move(seg.value)).first->second;
}

core::Result<MinerIntentAggregate*> workAggregate(const Keeper& k, chain::Context& ctx,
                                                  CommitWork& work, uint32_t miner_id) {
  if (auto it = work.aggregates.find(miner_id); it != work.aggregates.end()) return &it->second;
  ASSIGN_OR_RETURN(auto a, GetMinerIntentAggregate(k, ctx, work.intent_id, miner_id));
  if (!a.found) return core::Fail("miner intent aggregate not found");
  return &work.aggregates.emplace(miner_id, a.value).first->second;
}

core::Result<Miner*> workMiner(const Keeper& k, chain::Context& ctx, CommitWork& work,
                               uint32_t miner_id) {
  if (auto it = work.miners.find(miner_id); it != work.miners.end()) return &it->second;
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  ASSIGN_OR_RETURN(auto m, registry->GetMiner(ctx, miner_id));
  if (!m.found) return core::Fail(ErrMinerRecordInvalid());
  return &work.miners.emplace(miner_id, std::move(m.value)).first->second;
}

// The writes are made one after another with no undo: a failure midway leaves the earlier ones in
// `ctx`, which is why the caller must drop the branch. The tree and segment_receipts are not
// written here.
core::Status FlushCommitWork(const Keeper& k, chain::Context& ctx, const CommitWork& work) {
  const Hash& id = work.intent_id;
  RETURN_IF_ERROR(SetIntent(k, ctx, id, work.intent));
  const bool pinned = work.intent.CommitMode == kCommitModePinned;
  for (const auto& [g, seg] : work.segments) {
    RETURN_IF_ERROR(SetSegmentState(k, ctx, id, g, pinned, seg));
  }
  RETURN_IF_ERROR(SetCommitSummary(k, ctx, id, work.summary));
  for (const auto& [m, a] : work.aggregates) {
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, id, m, a));
  }
  // The registry is required only if some slot loaded a miner, so a batch without new receipts can
  // flush without it.
  if (!work.miners.empty()) {
    ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
    for (const auto& [m, miner] : work.miners) RETURN_IF_ERROR(registry->SetMiner(ctx, miner));
  }
  auto st = k.store(ctx);
  for (const auto& [key, ref] : work.shard_refs) RETURN_IF_ERROR(st.Set(key, EncodeShardRef(ref)));
  return {};
}

}  // namespace zelk::storage::keeper
