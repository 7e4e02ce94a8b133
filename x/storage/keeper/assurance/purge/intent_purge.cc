/*
 * Takes closed intents off the purge queue a window of receipt slots at a time, keeping the next
 * slot in the queue row itself. SweepPurges gathers the due rows first, then runs PurgeStep for
 * each on its own branch. PurgeStep has purgeReceiptSlot clear the window and calls finishPurge
 * once the window reaches the last slot. That order matters, because finishPurge refuses
 * aggregates whose bytes and receipts the slot purges have not brought to zero. A failed step is
 * dropped with its branch, and the failure is recorded on the outer context so that it outlives
 * the branch.
 */
#include "x/storage/keeper/assurance/purge/intent_purge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/entry_backoff.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/intent_totals.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {

namespace {

// Bounds the entries one sweep works on; the slots taken from each entry are bounded apart from
// this, by `limit`.
constexpr size_t kQueueBatch = 64;
constexpr uint32_t kDefaultSlots = 64;

}  // namespace

// PurgeStep reads the value without looking at `found`, so a row with no progress starts from the
// default record's NextSlot.
core::Result<Found<PurgeProgress>> GetPurgeProgress(const Keeper& k, chain::Context& ctx,
                                                    const Hash& intent_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(PurgeQueueKey(intent_id)));
  if (!value || value->empty()) return Found<PurgeProgress>{};
  auto p = DecodePurgeProgress(*value);
  if (!p) {
    return core::Fail(core::Error::WrapText(
        "decode purge progress " + core::HexEncode(intent_id) + ": " + p.error().Text(),
        p.error()));
  }
  return Found<PurgeProgress>{*p, true};
}

// Writes as it goes: the miner is stored before the aggregate is checked, so an error can leave
// half a slot undone in `ctx`. Callers must run it on a branch they can drop, as SweepPurges does.
core::Status purgeReceiptSlot(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              uint16_t slot) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k, ctx, intent_id, slot));
  if (receipt.found) {
    const Receipt& r = receipt.value;
    ASSIGN_OR_RETURN(Found<ShardRef> ref, GetShardRef(k, ctx, r.MinerID, intent_id, r.ShardHash));
    // A slot can go only when its shard is still counted and no reference to it is active. An
    // active one must be taken out of the active index before the purge reaches it.
    if (!ref.found || ref.value.TotalRefs == 0 || ref.value.ActiveRefs != 0) {
      return core::Fail(ErrActiveIndexInvariant());
    }
    // The size comes from the reference row, and this one number is taken off both the miner and
    // the aggregate, which keeps the two in step.
    const uint64_t size = ref.value.ShardSize;
    // The task is made while the receipt and the reference still exist, since both are handed to
    // it; the rows are removed further down.
    RETURN_IF_ERROR(ensureDeleteTask(k, ctx, intent_id, slot, r, ref.value,
                                     kDeleteReasonIntentPurge, core::Bytes{}));
    ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, r.MinerID));
    // Checked before the subtraction so the count cannot wrap below zero: with 10'000 bytes used a
    // shard of 10'000 leaves 0, while 9'999 used is refused.
    if (!miner.found || miner.value.UsedBytes < size) {
      return core::Fail(Wrapf(ErrCapacityOverflow(), "miner %d used=%d shard=%d",
                              {Dec(r.MinerID), Dec(miner.value.UsedBytes), Dec(size)}));
    }
    miner.value.UsedBytes -= size;
    RETURN_IF_ERROR(SetMiner(k, ctx, miner.value));
    ASSIGN_OR_RETURN(Found<MinerIntentAggregate> agg,
                     GetMinerIntentAggregate(k, ctx, intent_id, r.MinerID));
    if (!agg.found || agg.value.UsedBytes < size || agg.value.CommittedReceipts == 0) {
      return core::Fail(Wrapf(ErrCapacityOverflow(), "aggregate %d used=%d receipts=%d shard=%d",
                              {Dec(r.MinerID), Dec(agg.value.UsedBytes),
                               Dec(agg.value.CommittedReceipts), Dec(size)}));
    }
    agg.value.UsedBytes -= size;
    agg.value.CommittedReceipts -= 1;
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, intent_id, r.MinerID, agg.value));
    const core::Bytes ref_key = ShardRefKey(r.MinerID, intent_id, r.ShardHash);
    // Slots of one intent that hold the same shard on the same miner share this row. With two
    // references the first slot rewrites the count to 1 and the second deletes the row. The active
    // count is written as 0 because the check above has proved it so.
    if (ref.value.TotalRefs == 1) {
      RETURN_IF_ERROR(st.Delete(ref_key));
    } else {
      RETURN_IF_ERROR(st.Set(ref_key, EncodeShardRef(ShardRef{
                                          static_cast<uint16_t>(ref.value.TotalRefs - 1), 0,
                                          size})));
    }
    // These two keys are built from the receipt's miner and shard hash, so they can be removed
    // only where a receipt was found.
    RETURN_IF_ERROR(st.Delete(MinerSlotKey(r.MinerID, intent_id, slot)));
    RETURN_IF_ERROR(st.Delete(ReceiptByShardKey(r.ShardHash, intent_id, slot)));
  }
  // From here on the work is the same for a slot without a receipt: it may still have pending
  // activations to clear.
  RETURN_IF_ERROR(st.Delete(SlotReceiptKey(intent_id, slot)));
  RETURN_IF_ERROR(st.Delete(ReverseActiveKey(intent_id, slot)));
  // Keys are gathered first and deleted after the scan, so no row goes while the scan is running.
  std::vector<core::Bytes> pending;
  RETURN_IF_ERROR(ScanPrefixRows(k, ctx, PendingActivationPrefix(intent_id),
                                 [&](const PrefixRow& row) -> core::Result<bool> {
                                   const size_t n = row.key.size();
                                   // The key ends in the slot as two bytes, high byte first: 1 and
                                   // 44 give 1 * 256 + 44 = 300. Rows of other slots, or of
                                   // another key length, stay.
                                   if (n == kPendingActivationKeyLen &&
                                       ((row.key[n - 2] << 8) | row.key[n - 1]) == slot) {
                                     pending.push_back(row.key);
                                   }
                                   return true;
                                 }));
  return DeleteRowKeys(k, ctx, pending);
}

// Expects the receipt slots to be gone already. It does not touch the queue row or the intent
// record; PurgeStep handles those after it succeeds.
core::Status finishPurge(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                         const Intent& intent) {
  auto st = k.store(ctx);
  for (uint16_t segment = 0; segment < intent.SegmentCount; ++segment) {
    RETURN_IF_ERROR(st.Delete(SegmentStateKey(intent_id, segment)));
  }
  RETURN_IF_ERROR(CountSummaryWrite(k, ctx, intent_id, intent.SegmentCount, std::nullopt));
  RETURN_IF_ERROR(st.Delete(CommitSummaryKey(intent_id)));
  std::vector<PrefixRow> aggregates;
  RETURN_IF_ERROR(ScanPrefixRows(k, ctx, KeyBytes({prefix::kMinerIntentAggregate}).Id(intent_id),
                                 [&](const PrefixRow& row) -> core::Result<bool> {
                                   aggregates.push_back(row);
                                   return true;
                                 }));
  for (const PrefixRow& row : aggregates) {
    ASSIGN_OR_RETURN(MinerIntentAggregate a, DecodeMinerIntentAggregate(row.value));
    // The slot purges take off used bytes and committed receipts alone. Reserved, active and
    // reward bytes must have been released before, or the purge stops here rather than lose them.
    if (a.ReservedBytes != 0 || a.UsedBytes != 0 || a.ActiveBytes != 0 || a.RewardBytes != 0 ||
        a.CommittedReceipts != 0) {
      return core::Fail(ErrCapacityOverflow());
    }
    RETURN_IF_ERROR(st.Delete(row.key));
  }
  // Without a registry the finish fails here, and the deletions above are dropped with the
  // caller's branch.
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  RETURN_IF_ERROR(registry->DropRecordsForIntent(ctx, intent_id));
  RETURN_IF_ERROR(dropEnvelopesForIntent(k, ctx, intent_id));
  return clearDeleteGenerationState(k, ctx, intent_id);
}

namespace {

// One queue entry's purge step on `b`: up to `slots` receipt slots, and the intent's remaining
// records once the last slot is done.
core::Status PurgeStep(const Keeper& k, chain::Context& b, const Hash& intent_id,
                       uint32_t slots) {
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, b, intent_id));
  // Nothing is left to purge without the intent, so the queue row is dropped. This counts as a
  // handled entry, not as a failure.
  if (!intent.found) return k.store(b).Delete(PurgeQueueKey(intent_id));
  Intent& in = intent.value;
  // Deleted is accepted beside terminating, so an intent that already has its final status can
  // still have its rows cleared.
  if (in.StorageStatus != kStorageStatusTerminating && in.StorageStatus != kStorageStatusDeleted) {
    return core::Fail(Wrapf(ErrLifecycleTransition(), "purge of intent %s in storage status %d",
                            {core::HexEncode(intent_id), Dec(in.StorageStatus)}));
  }
  ASSIGN_OR_RETURN(Found<PurgeProgress> progress, GetPurgeProgress(k, b, intent_id));
  const uint32_t cursor = progress.value.NextSlot;
  // Widened before multiplying; 150 segments of 6 shards give 900 slots.
  const uint32_t total = uint32_t{in.SegmentCount} * core::kShardsPerSegment;
  // A stored cursor is always below the total, because reaching the total removes the queue row.
  // An intent of no segments has a total of 0 and is refused here too.
  if (cursor >= total) {
    return core::Fail(Wrapf(ErrLifecycleTransition(), "purge of intent %s at slot %d of %d",
                            {core::HexEncode(intent_id), Dec(cursor), Dec(total)}));
  }
  // The last window is cut to what is left: from cursor 896 with 64 slots and a total of 900, only
  // 4 slots are taken.
  const uint32_t end = std::min(total, cursor + slots);
  for (uint32_t slot = cursor; slot < end; ++slot) {
    RETURN_IF_ERROR(purgeReceiptSlot(k, b, intent_id, static_cast<uint16_t>(slot)));
  }
  // The finish shares a step with the last slots, so no queue row is ever stored with its cursor
  // at the total.
  if (end == total) {
    RETURN_IF_ERROR(finishPurge(k, b, intent_id, in));
    RETURN_IF_ERROR(k.store(b).Delete(PurgeQueueKey(intent_id)));
    // The intent record itself stays, with its final status; the rows around it are what the purge
    // removes.
    in.StorageStatus = kStorageStatusDeleted;
    return SetIntent(k, b, intent_id, in);
  }
  // More slots remain, so the queue row is overwritten with the next cursor and a later sweep goes
  // on from there.
  ASSIGN_OR_RETURN(core::Bytes value,
                   EncodePurgeProgress(PurgeProgress{static_cast<uint16_t>(end)}));
  return k.store(b).Set(PurgeQueueKey(intent_id), value);
}

}  // namespace

core::Result<uint32_t> SweepPurges(const Keeper& k, chain::Context& ctx, uint32_t limit) {
  // A limit of 0 means the default of 64 slots, not a sweep that does nothing.
  const uint32_t slots = limit == 0 ? kDefaultSlots : limit;
  // The raw row value is carried along because RecordEntryFailure takes it when the step fails.
  struct Queued {
    Hash id{};
    core::Bytes value;
  };
  // The rows the sweep cannot read: a queue key of another width, or the back-off row of an
  // entry that is not 10 bytes (the entry itself is then handled as due).
  std::vector<Queued> queue;
  std::vector<UnreadableRow> unreadable;
  // Entries still backing off are passed over without counting against the batch.
  RETURN_IF_ERROR(ScanPrefixRows(k, ctx, core::Bytes{prefix::kPurgeQueue},
                                 [&](const PrefixRow& row) -> core::Result<bool> {
                                   // The width is checked before the key is copied into the
                                   // fixed-size id below; a longer key would run past its end.
                                   if (row.key.size() != kPurgeQueueKeyLen) {
                                     unreadable.push_back(
                                         {row.key, row.value,
                                          Wrapf(ErrLifecycleTransition(), "purge queue key length %d",
                                                {Dec(row.key.size())})
                                              .Text()});
                                     return true;
                                   }
                                   auto due = EntryDue(k, ctx, kBackoffQueuePurge, row.key);
                                   // An unreadable back-off row does not shut its entry out: the
                                   // row is noted for parking and the entry falls through to the
                                   // queue.
                                   if (!due) {
                                     const core::Bytes backoff =
                                         EntryBackoffKey(kBackoffQueuePurge, row.key);
                                     ASSIGN_OR_RETURN(std::optional<core::Bytes> raw,
                                                      k.store(ctx).Get(backoff));
                                     unreadable.push_back(
                                         {backoff, raw.value_or(core::Bytes{}), due.error().Text()});
                                   } else if (!*due) {
                                     return true;
                                   }
                                   Queued q;
                                   // The first byte is the queue prefix; the rest is the intent
                                   // id.
                                   std::copy(row.key.begin() + 1, row.key.end(), q.id.begin());
                                   q.value = row.value;
                                   queue.push_back(std::move(q));
                                   // Stops the scan at the 64th entry. The steps run after the
                                   // scan because they delete and rewrite rows of this same queue.
                                   return queue.size() < kQueueBatch;
                                 }));
  // No damaged row holds up the others: each is parked, value and all, and named.
  for (const UnreadableRow& row : unreadable) {
    RETURN_IF_ERROR(
        ParkUnreadableRow(k, ctx, kBackoffQueuePurge, "ostrel.storage.purge_row_parked", row));
  }
  uint32_t count = 0;
  for (const Queued& q : queue) {
    const core::Bytes key = PurgeQueueKey(q.id);
    // Declared outside the block so the outcome outlives the branch, which is gone before the
    // failure is recorded on `ctx`.
    core::Status done;
    {
      auto branch = k.cacheContext(ctx);
      done = PurgeStep(k, branch->Ctx(), q.id, slots);
      // Cleared on the same branch, so the progress and the reset back-off are written together
      // or, if either fails, not at all.
      if (done) done = ClearEntryBackoff(k, branch->Ctx(), kBackoffQueuePurge, key);
      if (done) branch->Write();
    }
    if (done) {
      ++count;
      continue;
    }
    // No single entry stops the sweep: this one is tried again later, and parked past its
    // last attempt.
    ASSIGN_OR_RETURN(EntryFailure f, RecordEntryFailure(k, ctx, kBackoffQueuePurge, key, q.value));
    const std::string id_hex = core::HexEncode(q.id);
    chain::Event e{f.parked ? "ostrel.storage.purge_parked" : "ostrel.storage.purge_retry", {}};
    e.Add("intent_id", id_hex).Add("attempts", Dec(f.attempts));
    // A parked entry has no next attempt, so the height is left out of its event.
    if (!f.parked) e.Add("next_height", Dec(f.next_height));
    e.Add("error", done.error().Text());
    ctx.EventManager().Emit(std::move(e));
    ctx.Logger().Error(f.parked ? "purge queue entry parked after its last attempt"
                                : "purge queue entry failed; it is tried again later",
                       {{"intent_id", id_hex}, {"error", done.error().Text()}});
  }
  return count;
}

core::Result<uint32_t> KeeperAssurance::SweepPurges(chain::Context& ctx, uint32_t limit) {
  // The qualified name picks the free function; unqualified, the lookup would stop at this member.
  return keeper::SweepPurges(keeper_, ctx, limit);
}

}  // namespace zelk::storage::keeper
