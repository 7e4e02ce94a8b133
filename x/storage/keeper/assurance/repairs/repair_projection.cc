#include "x/storage/keeper/assurance/repairs/repair_projection.h"

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/keeper/upload/commits/receipt_slots.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/receipt_root.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

core::Error Broken(std::string_view detail, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrActiveIndexInvariant(), detail, args);
}
core::Error TaskInvalid(std::string_view detail,
                        std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrRepairTaskInvalid(), detail, args);
}

// A histogram of miner ids; nothing when an id is 0.
std::optional<std::map<uint32_t, uint8_t>> Histogram(const std::vector<uint32_t>& ids) {
  std::map<uint32_t, uint8_t> h;
  for (uint32_t id : ids) {
    if (id == 0) return std::nullopt;
    ++h[id];
  }
  return h;
}

bool Diverse(const std::map<uint32_t, uint8_t>& h, const SegmentState& s) {
  if (h.size() < s.RequiredDistinct) return false;
  for (const auto& [id, n] : h) {
    if (n > s.MaxShardsPerMiner) return false;
  }
  return true;
}

bool AddOverflows(uint64_t a, uint64_t b) { return a > kU64Max - b; }

}  // namespace

core::Result<bool> noForwardRepairRow(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                      const Hash& intent_id, uint16_t slot) {
  // The miner's forward rows of this intent only, through their by-intent companion rows
  // (written and deleted with every forward row): the check costs the intent's rows, not the
  // miner's whole active set.
  auto st = k.store(ctx);
  bool found = false;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, ForwardByIntentPrefix(miner_id, intent_id),
      [&](const PrefixRow& row) -> core::Result<bool> {
        if (row.key.size() != kForwardByIntentKeyLen) {
          return core::Fail(Broken("malformed forward active index"));
        }
        uint64_t seq = 0;
        for (size_t i = kForwardByIntentKeyLen - 8; i < kForwardByIntentKeyLen; ++i) {
          seq = (seq << 8) | row.key[i];
        }
        ASSIGN_OR_RETURN(std::optional<core::Bytes> forward,
                         st.Get(ForwardActiveKey(miner_id, seq)));
        // A companion row without its forward row names no forward row.
        if (!forward) return true;
        std::optional<ActiveRow> parsed = ParseForwardValue(*forward);
        if (!parsed) return core::Fail(Broken("malformed forward active index"));
        if (parsed->intent_id == intent_id && parsed->slot == slot) {
          found = true;
          return false;
        }
        return true;
      }));
  return found;
}

core::Result<uint16_t> repairDistinctMiners(
    const Keeper& k, chain::Context& ctx, const Hash& intent_id,
    const std::map<uint32_t, MinerIntentAggregate>& overrides) {
  uint64_t count = 0;
  std::set<uint32_t> stored;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, KeyBytes({prefix::kMinerIntentAggregate}).Id(intent_id),
      [&](const PrefixRow& row) -> core::Result<bool> {
        if (row.key.size() != 37) return core::Fail(Broken("aggregate key shape"));
        const uint32_t miner = (uint32_t{row.key[33]} << 24) | (uint32_t{row.key[34]} << 16) |
                               (uint32_t{row.key[35]} << 8) | row.key[36];
        ASSIGN_OR_RETURN(MinerIntentAggregate a, DecodeMinerIntentAggregate(row.value));
        stored.insert(miner);
        auto o = overrides.find(miner);
        if ((o != overrides.end() ? o->second : a).CommittedReceipts > 0) ++count;
        return true;
      }));
  for (const auto& [miner, a] : overrides) {
    if (!stored.contains(miner) && a.CommittedReceipts > 0) ++count;
  }
  if (count > 0xFFFF) return core::Fail(ErrCapacityOverflow());
  return static_cast<uint16_t>(count);
}

core::Result<repairProjection> buildRepairProjection(const Keeper& k, chain::Context& ctx,
                                                     uint32_t new_holder, int64_t now,
                                                     const RepairTask& task,
                                                     const Hash& evidence) {
  // 1. The task's identity.
  const Hash derived = RepairTaskID(task.IntentID, task.SegmentIndex, task.ShardIndex);
  if (task.TaskID != derived || task.SegmentIndex > kRepairTaskMaxSegment ||
      task.ShardIndex > kRepairTaskMaxShard || task.ShardSize == 0) {
    return core::Fail(TaskInvalid(
        "invalid task identity id=%s derived=%s intent=%s segment=%d shard=%d size=%d leaf=%d",
        {core::HexEncode(task.TaskID), core::HexEncode(derived), core::HexEncode(task.IntentID),
         Dec(task.SegmentIndex), Dec(task.ShardIndex), Dec(task.ShardSize),
         Dec(task.ProofLeafSize)}));
  }
  repairProjection p;
  const uint64_t size = task.ShardSize;
  // 2. The intent.
  auto intent = GetIntent(k, ctx, task.IntentID);
  if (!intent || !intent->found || !repairIntentLive(intent->value, now)) {
    return core::Fail(Wrapf(ErrRepairTaskState(), "intent is not live"));
  }
  p.intent = std::move(intent->value);
  // 3. The geometry.
  const uint16_t slot =
      static_cast<uint16_t>(task.SegmentIndex * core::kShardsPerSegment + task.ShardIndex);
  if (slot >= uint32_t{p.intent.SegmentCount} * core::kShardsPerSegment) {
    return core::Fail(TaskInvalid("slot outside geometry"));
  }
  // 4. The commit summary.
  auto summary = GetCommitSummary(k, ctx, task.IntentID, p.intent.SegmentCount);
  if (!summary || !summary->found) return core::Fail(TaskInvalid("summary missing"));
  p.summary = std::move(summary->value);
  const size_t byte = ReceiptBitmapByte(slot);
  if (byte >= p.summary.ReceiptBitmap.size() ||
      (p.summary.ReceiptBitmap[byte] & ReceiptBitmapMask(slot)) == 0 ||
      p.summary.SegmentShardCounts.size() <= task.SegmentIndex) {
    return core::Fail(TaskInvalid("slot is not committed"));
  }
  // 5. The segment.
  const bool pinned = p.intent.CommitMode == 1;
  auto segment = GetSegmentState(k, ctx, task.IntentID, task.SegmentIndex, pinned);
  if (!segment || !segment->found) return core::Fail(TaskInvalid("segment missing"));
  p.segment = std::move(segment->value);
  // 6. The old receipt and its holder.
  auto receipt = GetReceipt(k, ctx, task.IntentID, slot);
  if (!receipt || !receipt->found || receipt->value.MinerID == 0 ||
      receipt->value.ShardHash != task.ShardHash ||
      p.segment.MinerIDs[task.ShardIndex] != receipt->value.MinerID) {
    return core::Fail(Broken("receipt/assignment mismatch"));
  }
  p.oldReceipt = receipt->value;
  const uint32_t old_holder = p.oldReceipt.MinerID;
  const bool moves = new_holder != old_holder;
  auto st = k.store(ctx);
  // 7. The all-receipts marker.
  {
    auto marker = st.Get(MinerSlotKey(old_holder, task.IntentID, slot));
    if (!marker || !*marker || (*marker)->size() != 1) {
      return core::Fail(Broken("all-receipts marker missing"));
    }
  }
  // 8. The old shard reference.
  auto old_ref = GetShardRef(k, ctx, old_holder, task.IntentID, task.ShardHash);
  if (!old_ref || !old_ref->found || old_ref->value.TotalRefs == 0 ||
      old_ref->value.TotalRefs < old_ref->value.ActiveRefs || old_ref->value.ShardSize != size) {
    return core::Fail(Broken("old shard ref mismatch"));
  }
  p.oldRef = old_ref->value;
  p.hasOldRef = true;
  // 9, 10. Both holders' records.
  auto old_miner = GetMiner(k, ctx, old_holder);
  if (!old_miner || !old_miner->found) return core::Fail(Broken("old holder missing"));
  p.oldMiner = old_miner->value;
  auto new_miner = GetMiner(k, ctx, new_holder);
  if (new_holder == 0 || !new_miner || !new_miner->found) {
    return core::Fail(Wrapf(ErrMinerRecordInvalid(), "new holder missing"));
  }
  p.newMiner = new_miner->value;
  // 11. The new holder must be active to take a slot over.
  if (moves && p.newMiner.Status != kMinerStatusActive) {
    return core::Fail(Wrapf(ErrMinerStateForbids(), "new holder is not active"));
  }
  // 12, 13. The aggregates.
  auto old_agg = GetMinerIntentAggregate(k, ctx, task.IntentID, old_holder);
  if (!old_agg || !old_agg->found || old_agg->value.UsedBytes < size ||
      old_agg->value.CommittedReceipts == 0) {
    return core::Fail(Broken("old aggregate underflow"));
  }
  p.oldAggregate = old_agg->value;
  ASSIGN_OR_RETURN(Found<MinerIntentAggregate> new_agg,
                   GetMinerIntentAggregate(k, ctx, task.IntentID, new_holder));
  p.newAggregate = new_agg.value;
  // 14. The new holder's room.
  if (moves) {
    const Miner& m = p.newMiner;
    if (AddOverflows(m.ReservedBytes, m.UsedBytes) ||
        AddOverflows(m.ReservedBytes + m.UsedBytes, size) ||
        m.ReservedBytes + m.UsedBytes + size > m.CapacityBytes) {
      return core::Fail(Wrapf(ErrMinerCapacityInsufficient(), "new holder capacity is insufficient"));
    }
    if (AddOverflows(p.newAggregate.UsedBytes, size) || p.newAggregate.CommittedReceipts == 0xFFFF) {
      return core::Fail(ErrCapacityOverflow());
    }
  }
  // 15.
  if (size > p.oldMiner.UsedBytes) return core::Fail(Broken("old holder used-byte underflow"));
  // 16. The new holder's reference.
  ASSIGN_OR_RETURN(Found<ShardRef> new_ref,
                   GetShardRef(k, ctx, new_holder, task.IntentID, task.ShardHash));
  p.hasNewRef = new_ref.found;
  p.newRef = new_ref.value;
  if (new_ref.found && (p.newRef.ShardSize != size || p.newRef.ActiveRefs > p.newRef.TotalRefs ||
                        (moves && p.newRef.TotalRefs >= 0xFFFF))) {
    return core::Fail(Errorf("shard ref size mismatch"));
  }
  // 17. Whether the moved receipt counts as active at the new holder.
  const Intent& in = p.intent;
  const bool candidate = now > 0 && in.Status == kIntentStatusFinalized &&
                         in.StorageStatus == kStorageStatusActive && in.AccessReason == 0 &&
                         (in.ExpiresAtUnix == 0 || now < in.ExpiresAtUnix) &&
                         p.newMiner.MinerID == new_holder && p.newMiner.Address != in.Owner;
  // 18. The current active entry.
  ASSIGN_OR_RETURN(std::optional<core::Bytes> reverse,
                   st.Get(ReverseActiveKey(task.IntentID, slot)));
  if (reverse) {
    const core::Bytes& v = *reverse;
    if (v.size() != 12) return core::Fail(Broken("reverse active row holder mismatch"));
    const uint32_t rev_miner = (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) |
                               (uint32_t{v[2]} << 8) | v[3];
    if (rev_miner != old_holder) return core::Fail(Broken("reverse active row holder mismatch"));
    uint64_t s = 0;
    for (int i = 4; i < 12; ++i) s = (s << 8) | v[i];
    ASSIGN_OR_RETURN(std::optional<core::Bytes> forward, st.Get(ForwardActiveKey(old_holder, s)));
    std::optional<ActiveRow> row;
    if (forward) row = ParseForwardValue(*forward);
    if (s == 0 || p.oldMiner.ActiveNextSeq == 0 || p.oldMiner.ActiveNextSeq <= s || !row ||
        row->intent_id != task.IntentID || row->slot != slot) {
      return core::Fail(Broken("forward/reverse active mismatch"));
    }
    if (p.oldRef.ActiveRefs == 0 || p.oldAggregate.ActiveReceipts == 0 ||
        p.oldMiner.ActiveReceipts == 0 || p.oldAggregate.ActiveBytes < size) {
      return core::Fail(Broken("old active counters underflow"));
    }
    p.oldActive = true;
    p.oldSequence = s;
  } else {
    ASSIGN_OR_RETURN(bool orphan, noForwardRepairRow(k, ctx, old_holder, task.IntentID, slot));
    if (orphan) return core::Fail(Broken("forward-only orphan for slot %d", {Dec(slot)}));
    if (p.oldRef.ActiveRefs != 0) return core::Fail(Broken("inactive receipt has active refs"));
  }
  // 19. The entry after the move.
  if (!moves) {
    p.newActive = p.oldActive;
    p.newSequence = p.oldSequence;
  } else if (candidate) {
    if (p.hasNewRef && (p.newRef.TotalRefs == 0 || p.newRef.TotalRefs >= 0xFFFF ||
                        p.newRef.TotalRefs <= p.newRef.ActiveRefs)) {
      return core::Fail(Broken("new shard ref invalid"));
    }
    const uint64_t seq = p.newMiner.ActiveNextSeq;
    if (seq == 0 || seq == kU64Max || p.newMiner.ActiveReceipts == kU64Max ||
        p.newAggregate.ActiveReceipts >= 0xFFFF || AddOverflows(p.newAggregate.ActiveBytes, size)) {
      return core::Fail(ErrCapacityOverflow());
    }
    ASSIGN_OR_RETURN(bool occupied, st.Has(ForwardActiveKey(new_holder, seq)));
    if (occupied) return core::Fail(Broken("new active sequence occupied"));
    if (p.newRef.ActiveRefs == 0 && (AddOverflows(p.newAggregate.RewardBytes, size) ||
                                     AddOverflows(p.newMiner.StoredBytes, size))) {
      return core::Fail(ErrCapacityOverflow());
    }
    p.newActive = true;
    p.newSequence = seq;
  }
  // 20. The receipts after the move.
  p.newReceipt = p.oldReceipt;
  p.newReceipt.MinerID = new_holder;
  p.newReceipt.EvidenceHash = evidence;
  ASSIGN_OR_RETURN(auto receipts, receiptsBySlot(k, ctx, task.IntentID));
  receipts[slot] = p.newReceipt;
  // 21, 22. The segment's actual receipts.
  std::vector<uint32_t> after;
  for (uint16_t s = task.SegmentIndex * core::kShardsPerSegment;
       s < task.SegmentIndex * core::kShardsPerSegment + core::kShardsPerSegment; ++s) {
    auto r = receipts.find(s);
    if (r != receipts.end()) after.push_back(r->second.MinerID);
  }
  auto after_hist = Histogram(after);
  if (!after_hist) return core::Fail(Wrapf(ErrCapacityOverflow(), "repair histogram overflow"));
  const bool after_diverse = Diverse(*after_hist, p.segment);
  if (p.segment.DiversitySatisfied && !after_diverse) {
    return core::Fail(TaskInvalid("repair breaks actual-receipt diversity"));
  }
  // 23. Ready coverage.
  if ((in.Status == kIntentStatusUploaded || in.Status == kIntentStatusFinalized) &&
      p.summary.CoverageReady) {
    uint32_t ready = p.summary.DiversityReadySegments;
    if (!p.segment.DiversitySatisfied && after_diverse) ++ready;
    if (ready != in.SegmentCount) return core::Fail(TaskInvalid("repair loses ready coverage"));
  }
  // 24. The full assignment.
  std::vector<uint32_t> assigned(p.segment.MinerIDs.begin(), p.segment.MinerIDs.end());
  assigned[task.ShardIndex] = new_holder;
  auto full = Histogram(assigned);
  if (!full || !Diverse(*full, p.segment)) {
    return core::Fail(TaskInvalid("repair breaks full-assignment diversity"));
  }
  // 25. The pending activation fact of an unfinalised intent.
  p.hasOldPending = in.Status != kIntentStatusFinalized;
  if (p.hasOldPending) {
    ASSIGN_OR_RETURN(std::optional<core::Bytes> fact,
                     st.Get(PendingActivationKey(task.IntentID, old_holder, slot)));
    if (!fact) return core::Fail(Broken("pending activation fact missing"));
    ASSIGN_OR_RETURN(p.oldPending, DecodePendingActivation(*fact));
    if (p.oldPending.MinerID != old_holder || p.oldPending.ShardHash != p.oldReceipt.ShardHash ||
        p.oldPending.ShardSize != size) {
      return core::Fail(Broken("pending activation fact mismatch"));
    }
  }
  p.newPending = PendingActivation{new_holder, task.ShardHash, p.oldReceipt.CommittedHeight,
                                   evidence, size};
  // 26. The receipt root.
  if (moves) {
    std::vector<ReceiptFact> facts;
    facts.reserve(receipts.size());
    for (const auto& [s, r] : receipts) facts.push_back(ReceiptFact{s, r.MinerID, r.ShardHash});
    ASSIGN_OR_RETURN(p.root, ReceiptRoot(facts));
  } else {
    p.root = p.summary.ReceiptRoot;
  }
  // 27. The distinct miners.
  std::map<uint32_t, MinerIntentAggregate> overrides;
  if (moves) {
    MinerIntentAggregate o = p.oldAggregate;
    o.UsedBytes -= size;
    o.CommittedReceipts -= 1;
    MinerIntentAggregate n = p.newAggregate;
    n.UsedBytes += size;
    n.CommittedReceipts += 1;
    overrides[old_holder] = o;
    overrides[new_holder] = n;
  } else {
    overrides[old_holder] = p.oldAggregate;
  }
  ASSIGN_OR_RETURN(p.distinctMiners, repairDistinctMiners(k, ctx, task.IntentID, overrides));
  // 28.
  p.diversityBefore = p.segment.DiversitySatisfied;
  p.diversityAfter = after_diverse;
  return p;
}

core::Status commitRepairProjection(const Keeper& k, chain::Context& ctx, const RepairTask& task,
                                    repairProjection p) {
  const uint64_t size = task.ShardSize;
  const uint16_t slot =
      static_cast<uint16_t>(task.SegmentIndex * core::kShardsPerSegment + task.ShardIndex);
  const uint32_t old_holder = p.oldReceipt.MinerID;
  const uint32_t new_holder = p.newReceipt.MinerID;
  const bool moves = old_holder != new_holder;
  const Hash& intent_id = task.IntentID;
  auto st = k.store(ctx);
  // 1. Committed bytes and receipts.
  if (moves) {
    p.oldMiner.UsedBytes -= size;
    p.newMiner.UsedBytes += size;
    p.oldAggregate.UsedBytes -= size;
    p.oldAggregate.CommittedReceipts -= 1;
    p.newAggregate.UsedBytes += size;
    p.newAggregate.CommittedReceipts += 1;
  }
  // 2. The old active entry.
  if (p.oldActive && moves) {
    p.oldMiner.ActiveReceipts -= 1;
    p.oldAggregate.ActiveReceipts -= 1;
    p.oldAggregate.ActiveBytes -= size;
    p.oldRef.ActiveRefs -= 1;
    if (p.oldRef.ActiveRefs == 0) {
      if (p.oldAggregate.RewardBytes < size || p.oldMiner.StoredBytes < size) {
        return core::Fail(Broken("old reward bytes underflow"));
      }
      p.oldAggregate.RewardBytes -= size;
      p.oldMiner.StoredBytes -= size;
    }
    RETURN_IF_ERROR(DeleteActiveRows(st, old_holder, p.oldSequence, intent_id, slot));
  }
  // 3. The new active entry.
  if (p.newActive) {
    if (moves) {
      p.newMiner.ActiveNextSeq += 1;
      p.newMiner.ActiveReceipts += 1;
      p.newAggregate.ActiveReceipts += 1;
      p.newAggregate.ActiveBytes += size;
      if (p.newRef.ActiveRefs == 0) {
        p.newAggregate.RewardBytes += size;
        p.newMiner.StoredBytes += size;
      }
    }
    if (moves || !p.oldActive) {
      RETURN_IF_ERROR(PutActiveRows(st, new_holder, p.newSequence, intent_id, slot));
    }
  }
  // 4. The slot's rows change hands.
  if (moves) {
    RETURN_IF_ERROR(ensureDeleteTask(k, ctx, intent_id, slot, p.oldReceipt, p.oldRef,
                                     kDeleteReasonMinerDrain,
                                     core::Bytes(task.ShardCID.begin(), task.ShardCID.end())));
    RETURN_IF_ERROR(st.Delete(MinerSlotKey(old_holder, intent_id, slot)));
    RETURN_IF_ERROR(st.Set(MinerSlotKey(new_holder, intent_id, slot), core::Bytes{prefix::kMarker}));
    RETURN_IF_ERROR(st.Delete(PendingActivationKey(intent_id, old_holder, slot)));
    p.oldRef.TotalRefs -= 1;
    const core::Bytes old_ref_key = ShardRefKey(old_holder, intent_id, task.ShardHash);
    if (p.oldRef.TotalRefs == 0) {
      RETURN_IF_ERROR(st.Delete(old_ref_key));
    } else {
      RETURN_IF_ERROR(st.Set(old_ref_key, EncodeShardRef(p.oldRef)));
    }
    if (p.newRef.TotalRefs == 0) {
      p.newRef.ShardSize = size;
    } else if (p.newRef.ShardSize != size) {
      return core::Fail(TaskInvalid("new holder shard size mismatch"));
    }
    p.newRef.TotalRefs += 1;
    if (p.newActive) p.newRef.ActiveRefs += 1;
    RETURN_IF_ERROR(st.Set(ShardRefKey(new_holder, intent_id, task.ShardHash),
                           EncodeShardRef(p.newRef)));
    p.segment.MinerIDs[task.ShardIndex] = new_holder;
    if (p.intent.Status != kIntentStatusFinalized) {
      RETURN_IF_ERROR(st.Set(PendingActivationKey(intent_id, new_holder, slot),
                             EncodePendingActivation(p.newPending)));
    }
    p.summary.ReceiptRoot = p.root;
    p.summary.DistinctMiners = p.distinctMiners;
  } else if (p.hasOldPending) {
    RETURN_IF_ERROR(st.Set(PendingActivationKey(intent_id, old_holder, slot),
                           EncodePendingActivation(p.newPending)));
  }
  // 5. The segment's diversity.
  p.segment.DiversitySatisfied = p.diversityAfter;
  if (p.diversityAfter != p.diversityBefore) {
    if (p.diversityAfter) {
      if (p.summary.DiversityReadySegments == 0xFFFF) return core::Fail(ErrCapacityOverflow());
      p.summary.DiversityReadySegments += 1;
    } else {
      if (p.summary.DiversityReadySegments == 0) {
        return core::Fail(Broken("diversity counter underflow"));
      }
      p.summary.DiversityReadySegments -= 1;
    }
  }
  // 6 to 10. The records.
  RETURN_IF_ERROR(SetMiner(k, ctx, p.oldMiner));
  if (moves) RETURN_IF_ERROR(SetMiner(k, ctx, p.newMiner));
  RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, intent_id, old_holder, p.oldAggregate));
  if (moves) {
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, intent_id, new_holder, p.newAggregate));
  }
  RETURN_IF_ERROR(st.Set(SlotReceiptKey(intent_id, slot), EncodeReceipt(p.newReceipt)));
  RETURN_IF_ERROR(IndexReceiptShard(k, ctx, intent_id, slot, p.newReceipt));
  RETURN_IF_ERROR(SetSegmentState(k, ctx, intent_id, task.SegmentIndex, p.intent.CommitMode == 1,
                                  p.segment));
  p.summary.UpdatedHeight = static_cast<uint64_t>(ctx.BlockHeight());
  return SetCommitSummary(k, ctx, intent_id, p.summary);
}

}  // namespace zelk::storage::keeper
