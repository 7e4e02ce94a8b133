/*
 * Plans and applies the change of holder of one committed shard slot. The plan is built by a chain
 * of steps sharing one ProjectionWork: the slot and the old holder come out of the first reads,
 * and the later steps check counters, active rows, diversity and the receipt root against them.
 * The plan carries the holders' records as they stand before the move, and commitRepairProjection
 * applies the differences itself, relying on the range checks of the build for most of its
 * subtractions and additions. The plan must therefore be committed with the same task, on the
 * state it was read from.
 */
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

// For stored rows that contradict each other; TaskInvalid below is for a task that does not fit
// the intent, its slot or the diversity rules.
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
    // An id of 0 stands for no miner, so it must not count as one more distinct holder; callers
    // turn the empty result into a refusal.
    if (id == 0) return std::nullopt;
    ++h[id];
  }
  return h;
}

// Needs enough different miners and no miner above its share. With RequiredDistinct 3 and
// MaxShardsPerMiner 2, holders 7, 7, 8, 9 pass; 7, 7, 7, 8, 9 fail because 7 holds three.
bool Diverse(const std::map<uint32_t, uint8_t>& h, const SegmentState& s) {
  if (h.size() < s.RequiredDistinct) return false;
  for (const auto& [id, n] : h) {
    if (n > s.MaxShardsPerMiner) return false;
  }
  return true;
}

// Compares against the room left above b, since the sum itself would wrap. With b = 1, a = kU64Max
// overflows and a = kU64Max - 1 just fits.
bool AddOverflows(uint64_t a, uint64_t b) { return a > kU64Max - b; }

}  // namespace

// True means that a forward row for the slot exists. The companion key supplies only the sequence;
// the intent and slot are read from the forward row that this sequence leads to.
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
        // The sequence is the last 8 bytes of the companion key, most significant byte first.
        for (size_t i = kForwardByIntentKeyLen - 8; i < kForwardByIntentKeyLen; ++i) {
          seq = (seq << 8) | row.key[i];
        }
        ASSIGN_OR_RETURN(std::optional<core::Bytes> forward,
                         st.Get(ForwardActiveKey(miner_id, seq)));
        // A companion row without its forward row names no forward row.
        if (!forward) return true;
        std::optional<ActiveRow> parsed = ParseForwardValue(*forward);
        if (!parsed) return core::Fail(Broken("malformed forward active index"));
        // A miner can hold several slots of one intent, so the slot is compared too; one match
        // settles the answer.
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
  // Counted in 64 bits so that the total can be compared with the 16-bit limit before it is
  // narrowed.
  uint64_t count = 0;
  std::set<uint32_t> stored;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, KeyBytes({prefix::kMinerIntentAggregate}).Id(intent_id),
      [&](const PrefixRow& row) -> core::Result<bool> {
        if (row.key.size() != 37) return core::Fail(Broken("aggregate key shape"));
        // The miner id is the last 4 bytes of the 37-byte key, most significant byte first: bytes
        // 0, 0, 1, 2 give 258.
        const uint32_t miner = (uint32_t{row.key[33]} << 24) | (uint32_t{row.key[34]} << 16) |
                               (uint32_t{row.key[35]} << 8) | row.key[36];
        ASSIGN_OR_RETURN(MinerIntentAggregate a, DecodeMinerIntentAggregate(row.value));
        stored.insert(miner);
        auto o = overrides.find(miner);
        // An override wins over the stored aggregate. If miner 8 gives its only receipt to miner
        // 9, which has no row yet, while miner 7 keeps its own, the scan counts 7 and skips 8, and
        // the loop after it adds 9: the result is 2.
        if ((o != overrides.end() ? o->second : a).CommittedReceipts > 0) ++count;
        return true;
      }));
  // Covers a new holder that had nothing of this intent so far. The stored set keeps a miner that
  // the scan has already judged from being counted twice.
  for (const auto& [miner, a] : overrides) {
    if (!stored.contains(miner) && a.CommittedReceipts > 0) ++count;
  }
  if (count > 0xFFFF) return core::Fail(ErrCapacityOverflow());
  return static_cast<uint16_t>(count);
}

namespace {

// What the steps of one projection share: its inputs, the slot and holders they find, and the
// plan they fill in.
struct ProjectionWork {
  const Keeper& k;
  chain::Context& ctx;
  const RepairTask& task;
  uint32_t new_holder;
  int64_t now;
  // Refers to the plan that buildRepairProjection returns, so whatever a step sets here is in the
  // result.
  repairProjection& p;
  // Set from the task before the first step runs.
  uint64_t size = 0;
  // Set by ReadCommittedRepairSlot; the steps after it build their keys from it.
  uint16_t slot = 0;
  // Set by ReadOldRepairCopy from the receipt, not from the task.
  uint32_t old_holder = 0;
  // False when the new holder already holds the slot. Then the receipt gets new evidence, while
  // byte counts, references and active rows stay as they are.
  bool moves = false;
};

// The task's identity: its id derived from its slot, the slot within the task limits, a size.
core::Status CheckRepairTaskIdentity(const RepairTask& task) {
  const Hash derived = RepairTaskID(task.IntentID, task.SegmentIndex, task.ShardIndex);
  // Both indices are bounded here, before later steps use them in slot arithmetic and ShardIndex
  // as an index into MinerIDs. A size of 0 is refused because all the byte accounting works with
  // it.
  if (task.TaskID != derived || task.SegmentIndex > kRepairTaskMaxSegment ||
      task.ShardIndex > kRepairTaskMaxShard || task.ShardSize == 0) {
    return core::Fail(TaskInvalid(
        "invalid task identity id=%s derived=%s intent=%s segment=%d shard=%d size=%d leaf=%d",
        {core::HexEncode(task.TaskID), core::HexEncode(derived), core::HexEncode(task.IntentID),
         Dec(task.SegmentIndex), Dec(task.ShardIndex), Dec(task.ShardSize),
         Dec(task.ProofLeafSize)}));
  }
  return {};
}

// The live intent, the slot within its geometry, the commit summary with the slot committed,
// and the segment.
core::Status ReadCommittedRepairSlot(ProjectionWork& w) {
  const RepairTask& task = w.task;
  repairProjection& p = w.p;
  auto intent = GetIntent(w.k, w.ctx, task.IntentID);
  // A failed read, an absent intent and one that is no longer live all end in the same refusal.
  if (!intent || !intent->found || !repairIntentLive(intent->value, w.now)) {
    return core::Fail(Wrapf(ErrRepairTaskState(), "intent is not live"));
  }
  p.intent = std::move(intent->value);
  // Slots number the shards of the whole intent segment by segment: segment 2, shard 3 is slot 2 *
  // kShardsPerSegment + 3.
  w.slot = static_cast<uint16_t>(task.SegmentIndex * core::kShardsPerSegment + task.ShardIndex);
  if (w.slot >= uint32_t{p.intent.SegmentCount} * core::kShardsPerSegment) {
    return core::Fail(TaskInvalid("slot outside geometry"));
  }
  auto summary = GetCommitSummary(w.k, w.ctx, task.IntentID, p.intent.SegmentCount);
  if (!summary || !summary->found) return core::Fail(TaskInvalid("summary missing"));
  p.summary = std::move(summary->value);
  // The size test comes first, so that a bitmap too short for the slot reads as not committed
  // instead of being indexed past its end.
  const size_t byte = ReceiptBitmapByte(w.slot);
  if (byte >= p.summary.ReceiptBitmap.size() ||
      (p.summary.ReceiptBitmap[byte] & ReceiptBitmapMask(w.slot)) == 0 ||
      p.summary.SegmentShardCounts.size() <= task.SegmentIndex) {
    return core::Fail(TaskInvalid("slot is not committed"));
  }
  // Commit mode 1 selects how the segment is read; commitRepairProjection passes the same test to
  // SetSegmentState, and the two must stay alike.
  const bool pinned = p.intent.CommitMode == 1;
  auto segment = GetSegmentState(w.k, w.ctx, task.IntentID, task.SegmentIndex, pinned);
  if (!segment || !segment->found) return core::Fail(TaskInvalid("segment missing"));
  p.segment = std::move(segment->value);
  return {};
}

// The old copy: the receipt and its holder, the all-receipts marker, the shard reference.
core::Status ReadOldRepairCopy(ProjectionWork& w) {
  const RepairTask& task = w.task;
  repairProjection& p = w.p;
  auto receipt = GetReceipt(w.k, w.ctx, task.IntentID, w.slot);
  // Ties three sources together: the receipt must carry the task's shard hash, and the segment's
  // assignment must name the receipt's miner. A task opened for other content than the slot now
  // holds stops here.
  if (!receipt || !receipt->found || receipt->value.MinerID == 0 ||
      receipt->value.ShardHash != task.ShardHash ||
      p.segment.MinerIDs[task.ShardIndex] != receipt->value.MinerID) {
    return core::Fail(Broken("receipt/assignment mismatch"));
  }
  p.oldReceipt = receipt->value;
  w.old_holder = p.oldReceipt.MinerID;
  w.moves = w.new_holder != w.old_holder;
  auto marker = w.k.store(w.ctx).Get(MinerSlotKey(w.old_holder, task.IntentID, w.slot));
  // The three tests stand for a failed read, an absent row and a row that is not the one-byte
  // marker.
  if (!marker || !*marker || (*marker)->size() != 1) {
    return core::Fail(Broken("all-receipts marker missing"));
  }
  auto old_ref = GetShardRef(w.k, w.ctx, w.old_holder, task.IntentID, task.ShardHash);
  // The reference is keyed by holder, intent and shard hash, so slots with equal content at one
  // holder share it. TotalRefs counts those slots and ActiveRefs the active ones among them, hence
  // it can never be the larger.
  if (!old_ref || !old_ref->found || old_ref->value.TotalRefs == 0 ||
      old_ref->value.TotalRefs < old_ref->value.ActiveRefs || old_ref->value.ShardSize != w.size) {
    return core::Fail(Broken("old shard ref mismatch"));
  }
  p.oldRef = old_ref->value;
  p.hasOldRef = true;
  return {};
}

// Both holders' records and aggregates: the new holder active and with room for the copy, the
// old one with the copy's bytes to give up; and the new holder's shard reference.
core::Status ReadRepairHolders(ProjectionWork& w) {
  const RepairTask& task = w.task;
  repairProjection& p = w.p;
  const uint64_t size = w.size;
  auto old_miner = GetMiner(w.k, w.ctx, w.old_holder);
  if (!old_miner || !old_miner->found) return core::Fail(Broken("old holder missing"));
  p.oldMiner = old_miner->value;
  auto new_miner = GetMiner(w.k, w.ctx, w.new_holder);
  if (w.new_holder == 0 || !new_miner || !new_miner->found) {
    return core::Fail(Wrapf(ErrMinerRecordInvalid(), "new holder missing"));
  }
  p.newMiner = new_miner->value;
  // The new holder must be active to take a slot over.
  if (w.moves && p.newMiner.Status != kMinerStatusActive) {
    return core::Fail(Wrapf(ErrMinerStateForbids(), "new holder is not active"));
  }
  auto old_agg = GetMinerIntentAggregate(w.k, w.ctx, task.IntentID, w.old_holder);
  // Guarantees that the later subtraction of size and of one receipt cannot wrap below zero.
  if (!old_agg || !old_agg->found || old_agg->value.UsedBytes < size ||
      old_agg->value.CommittedReceipts == 0) {
    return core::Fail(Broken("old aggregate underflow"));
  }
  p.oldAggregate = old_agg->value;
  // Unlike for the old holder, a missing aggregate is no error: the new holder may have nothing of
  // this intent yet.
  ASSIGN_OR_RETURN(Found<MinerIntentAggregate> new_agg,
                   GetMinerIntentAggregate(w.k, w.ctx, task.IntentID, w.new_holder));
  p.newAggregate = new_agg.value;
  if (w.moves) {
    const Miner& m = p.newMiner;
    // Reserved bytes count as taken. With a capacity of 100, 20 reserved and 70 used, a copy of 10
    // fits and one of 11 is refused. The first overflow test must precede the second, which
    // already uses the sum of the two.
    if (AddOverflows(m.ReservedBytes, m.UsedBytes) ||
        AddOverflows(m.ReservedBytes + m.UsedBytes, size) ||
        m.ReservedBytes + m.UsedBytes + size > m.CapacityBytes) {
      return core::Fail(
          Wrapf(ErrMinerCapacityInsufficient(), "new holder capacity is insufficient"));
    }
    // The commit adds size and one receipt to this aggregate without testing again.
    if (AddOverflows(p.newAggregate.UsedBytes, size) ||
        p.newAggregate.CommittedReceipts == 0xFFFF) {
      return core::Fail(ErrCapacityOverflow());
    }
  }
  // Covers the miner-wide counter, which is separate from the per-intent aggregate checked above.
  if (size > p.oldMiner.UsedBytes) return core::Fail(Broken("old holder used-byte underflow"));
  ASSIGN_OR_RETURN(Found<ShardRef> new_ref,
                   GetShardRef(w.k, w.ctx, w.new_holder, task.IntentID, task.ShardHash));
  p.hasNewRef = new_ref.found;
  p.newRef = new_ref.value;
  // An existing reference must agree on the size, and on a move it needs room for one more in
  // TotalRefs.
  if (new_ref.found && (p.newRef.ShardSize != size || p.newRef.ActiveRefs > p.newRef.TotalRefs ||
                        (w.moves && p.newRef.TotalRefs >= 0xFFFF))) {
    return core::Fail(Errorf("shard ref size mismatch"));
  }
  return {};
}

// The slot's active entry now (its forward and reverse rows agreeing, or neither there) and
// after the move (at the new holder's next sequence when the moved receipt counts as active
// there).
core::Status ProjectRepairActiveEntries(ProjectionWork& w) {
  const RepairTask& task = w.task;
  repairProjection& p = w.p;
  const uint64_t size = w.size;
  // Here an expiry of 0 means none, and the expiry second itself is already too late: with
  // ExpiresAtUnix 500, a move at 499 can be active and one at 500 cannot. A miner whose address is
  // the intent's owner does not count as active either.
  const Intent& in = p.intent;
  // Whether the moved receipt counts as active at the new holder.
  const bool candidate = w.now > 0 && in.Status == kIntentStatusFinalized &&
                         in.StorageStatus == kStorageStatusActive && in.AccessReason == 0 &&
                         (in.ExpiresAtUnix == 0 || w.now < in.ExpiresAtUnix) &&
                         p.newMiner.MinerID == w.new_holder && p.newMiner.Address != in.Owner;
  auto st = w.k.store(w.ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> reverse,
                   st.Get(ReverseActiveKey(task.IntentID, w.slot)));
  if (reverse) {
    const core::Bytes& v = *reverse;
    // The value is a 4-byte miner id followed by an 8-byte sequence, both most significant byte
    // first.
    if (v.size() != 12) return core::Fail(Broken("reverse active row holder mismatch"));
    const uint32_t rev_miner =
        (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
    if (rev_miner != w.old_holder) {
      return core::Fail(Broken("reverse active row holder mismatch"));
    }
    uint64_t s = 0;
    for (int i = 4; i < 12; ++i) s = (s << 8) | v[i];
    ASSIGN_OR_RETURN(std::optional<core::Bytes> forward, st.Get(ForwardActiveKey(w.old_holder, s)));
    std::optional<ActiveRow> row;
    if (forward) row = ParseForwardValue(*forward);
    // The forward row must lead back to this same slot, and its sequence must have been handed out
    // already: with ActiveNextSeq 9, sequence 8 is possible and 9 is not. Sequence 0 is not valid.
    if (s == 0 || p.oldMiner.ActiveNextSeq == 0 || p.oldMiner.ActiveNextSeq <= s || !row ||
        row->intent_id != task.IntentID || row->slot != w.slot) {
      return core::Fail(Broken("forward/reverse active mismatch"));
    }
    // Step 2 of the commit takes one from each of these counts and size from ActiveBytes.
    if (p.oldRef.ActiveRefs == 0 || p.oldAggregate.ActiveReceipts == 0 ||
        p.oldMiner.ActiveReceipts == 0 || p.oldAggregate.ActiveBytes < size) {
      return core::Fail(Broken("old active counters underflow"));
    }
    p.oldActive = true;
    p.oldSequence = s;
  } else {
    // Without a reverse row there must be no forward row either. One left behind would go on
    // naming the old holder after the slot has moved.
    ASSIGN_OR_RETURN(bool orphan,
                     noForwardRepairRow(w.k, w.ctx, w.old_holder, task.IntentID, w.slot));
    if (orphan) return core::Fail(Broken("forward-only orphan for slot %d", {Dec(w.slot)}));
    if (p.oldRef.ActiveRefs != 0) return core::Fail(Broken("inactive receipt has active refs"));
  }
  // The same holder keeps its entry and sequence. On a move to a holder that does not qualify,
  // newActive stays false, so the slot loses its old entry and gets no new one.
  if (!w.moves) {
    p.newActive = p.oldActive;
    p.newSequence = p.oldSequence;
  } else if (candidate) {
    if (p.hasNewRef && (p.newRef.TotalRefs == 0 || p.newRef.TotalRefs >= 0xFFFF ||
                        p.newRef.TotalRefs <= p.newRef.ActiveRefs)) {
      return core::Fail(Broken("new shard ref invalid"));
    }
    // The entry takes the holder's next sequence and the commit then advances it, so the highest
    // value is refused along with 0.
    const uint64_t seq = p.newMiner.ActiveNextSeq;
    if (seq == 0 || seq == kU64Max || p.newMiner.ActiveReceipts == kU64Max ||
        p.newAggregate.ActiveReceipts >= 0xFFFF || AddOverflows(p.newAggregate.ActiveBytes, size)) {
      return core::Fail(ErrCapacityOverflow());
    }
    ASSIGN_OR_RETURN(bool occupied, st.Has(ForwardActiveKey(w.new_holder, seq)));
    if (occupied) return core::Fail(Broken("new active sequence occupied"));
    // RewardBytes and StoredBytes count a shard once for each holder and hash, however many slots
    // share it, so they need room only for the first active reference. Two active slots of equal
    // content and size 10 give ActiveBytes 20 but RewardBytes 10.
    if (p.newRef.ActiveRefs == 0 && (AddOverflows(p.newAggregate.RewardBytes, size) ||
                                     AddOverflows(p.newMiner.StoredBytes, size))) {
      return core::Fail(ErrCapacityOverflow());
    }
    p.newActive = true;
    p.newSequence = seq;
  }
  return {};
}

// The intent's receipts after the move, checked against the segment's diversity rules: the
// actual receipts stay diverse where they were, a ready intent stays ready, and the full
// assignment stays diverse. Sets the segment's diversity before and after.
core::Result<std::map<uint16_t, Receipt>> ProjectRepairReceipts(ProjectionWork& w,
                                                                const Hash& evidence) {
  const RepairTask& task = w.task;
  repairProjection& p = w.p;
  // The shard hash and the committed height carry over from the old receipt; only the holder and
  // the evidence change.
  p.newReceipt = p.oldReceipt;
  p.newReceipt.MinerID = w.new_holder;
  p.newReceipt.EvidenceHash = evidence;
  ASSIGN_OR_RETURN(auto receipts, receiptsBySlot(w.k, w.ctx, task.IntentID));
  // Replaced in this map only, so that the diversity check and the receipt root see the state
  // after the move while the store is untouched.
  receipts[w.slot] = p.newReceipt;
  // The segment's actual receipts.
  std::vector<uint32_t> after;
  for (uint16_t s = task.SegmentIndex * core::kShardsPerSegment;
       s < task.SegmentIndex * core::kShardsPerSegment + core::kShardsPerSegment; ++s) {
    // Slots without a receipt are skipped, so a partly uploaded segment can fall short of
    // RequiredDistinct here without any fault in the repair.
    auto r = receipts.find(s);
    if (r != receipts.end()) after.push_back(r->second.MinerID);
  }
  auto after_hist = Histogram(after);
  if (!after_hist) return core::Fail(Wrapf(ErrCapacityOverflow(), "repair histogram overflow"));
  const bool after_diverse = Diverse(*after_hist, p.segment);
  // Refuses only a loss: a segment that was not yet diverse may stay so.
  if (p.segment.DiversitySatisfied && !after_diverse) {
    return core::Fail(TaskInvalid("repair breaks actual-receipt diversity"));
  }
  // Ready coverage.
  const Intent& in = p.intent;
  if ((in.Status == kIntentStatusUploaded || in.Status == kIntentStatusFinalized) &&
      p.summary.CoverageReady) {
    // Recounts the ready segments as they will be. With SegmentCount 4 and 3 ready, a repair that
    // makes this segment diverse gives 4 and passes; one that leaves it as it was gives 3 and is
    // refused.
    uint32_t ready = p.summary.DiversityReadySegments;
    if (!p.segment.DiversitySatisfied && after_diverse) ++ready;
    if (ready != in.SegmentCount) return core::Fail(TaskInvalid("repair loses ready coverage"));
  }
  // The full assignment.
  std::vector<uint32_t> assigned(p.segment.MinerIDs.begin(), p.segment.MinerIDs.end());
  assigned[task.ShardIndex] = w.new_holder;
  auto full = Histogram(assigned);
  if (!full || !Diverse(*full, p.segment)) {
    return core::Fail(TaskInvalid("repair breaks full-assignment diversity"));
  }
  // Both values are kept because the commit changes the summary's count of ready segments only
  // when they differ.
  p.diversityBefore = p.segment.DiversitySatisfied;
  p.diversityAfter = after_diverse;
  return receipts;
}

// The pending activation fact of an unfinalised intent, and the one the new holder gets.
core::Status ProjectRepairPendingFacts(ProjectionWork& w, const Hash& evidence) {
  const RepairTask& task = w.task;
  repairProjection& p = w.p;
  // Set whether or not the slot moves: an intent that is not finalized must have such a fact for
  // each committed slot that is repaired.
  p.hasOldPending = p.intent.Status != kIntentStatusFinalized;
  if (p.hasOldPending) {
    ASSIGN_OR_RETURN(std::optional<core::Bytes> fact, w.k.store(w.ctx).Get(PendingActivationKey(
                                                          task.IntentID, w.old_holder, w.slot)));
    if (!fact) return core::Fail(Broken("pending activation fact missing"));
    ASSIGN_OR_RETURN(p.oldPending, DecodePendingActivation(*fact));
    if (p.oldPending.MinerID != w.old_holder || p.oldPending.ShardHash != p.oldReceipt.ShardHash ||
        p.oldPending.ShardSize != w.size) {
      return core::Fail(Broken("pending activation fact mismatch"));
    }
  }
  // Filled for a finalized intent too, but the commit writes it only when the intent is not
  // finalized.
  p.newPending = PendingActivation{w.new_holder, task.ShardHash, p.oldReceipt.CommittedHeight,
                                   evidence, w.size};
  return {};
}

// The receipt root over the receipts after the move, and the intent's distinct miners with the
// two holders' aggregates as they will be.
core::Status ProjectRepairRootAndMiners(ProjectionWork& w,
                                        const std::map<uint16_t, Receipt>& receipts) {
  repairProjection& p = w.p;
  // The root covers slot, miner and shard hash but not the evidence, so proving the same slot
  // again leaves it unchanged.
  if (w.moves) {
    std::vector<ReceiptFact> facts;
    facts.reserve(receipts.size());
    for (const auto& [s, r] : receipts) facts.push_back(ReceiptFact{s, r.MinerID, r.ShardHash});
    ASSIGN_OR_RETURN(p.root, ReceiptRoot(facts));
  } else {
    p.root = p.summary.ReceiptRoot;
  }
  std::map<uint32_t, MinerIntentAggregate> overrides;
  if (w.moves) {
    // Works on copies. The plan must keep the aggregates from before the move, because the commit
    // applies the same differences to them; changing them here would count the move twice.
    MinerIntentAggregate o = p.oldAggregate;
    o.UsedBytes -= w.size;
    o.CommittedReceipts -= 1;
    MinerIntentAggregate n = p.newAggregate;
    n.UsedBytes += w.size;
    n.CommittedReceipts += 1;
    overrides[w.old_holder] = o;
    overrides[w.new_holder] = n;
  } else {
    // The override equals the stored aggregate, so the count comes out as it would without it.
    overrides[w.old_holder] = p.oldAggregate;
  }
  ASSIGN_OR_RETURN(p.distinctMiners, repairDistinctMiners(w.k, w.ctx, w.task.IntentID, overrides));
  return {};
}

}  // namespace

core::Result<repairProjection> buildRepairProjection(const Keeper& k, chain::Context& ctx,
                                                     uint32_t new_holder, int64_t now,
                                                     const RepairTask& task, const Hash& evidence) {
  RETURN_IF_ERROR(CheckRepairTaskIdentity(task));
  repairProjection p;
  // The work refers to the local plan, and the steps must keep this order: the slot is needed to
  // find the receipt, the receipt names the old holder, and the holders' records are needed for
  // the active entries.
  ProjectionWork w{k, ctx, task, new_holder, now, p};
  w.size = task.ShardSize;
  RETURN_IF_ERROR(ReadCommittedRepairSlot(w));
  RETURN_IF_ERROR(ReadOldRepairCopy(w));
  RETURN_IF_ERROR(ReadRepairHolders(w));
  RETURN_IF_ERROR(ProjectRepairActiveEntries(w));
  ASSIGN_OR_RETURN(auto receipts, ProjectRepairReceipts(w, evidence));
  RETURN_IF_ERROR(ProjectRepairPendingFacts(w, evidence));
  RETURN_IF_ERROR(ProjectRepairRootAndMiners(w, receipts));
  return p;
}

// Takes the plan by value and uses it as working space: counters are changed in memory first, and
// the records are written near the end.
core::Status commitRepairProjection(const Keeper& k, chain::Context& ctx, const RepairTask& task,
                                    repairProjection p) {
  const uint64_t size = task.ShardSize;
  const uint16_t slot =
      static_cast<uint16_t>(task.SegmentIndex * core::kShardsPerSegment + task.ShardIndex);
  // Both holders come from the plan's receipts, so the plan alone decides who gives and who gets
  // the slot.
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
    // Other active slots of the same content at the old holder keep the shard's bytes counted;
    // they go only with the last active reference.
    if (p.oldRef.ActiveRefs == 0) {
      // The build does not test these two counters, so the test is made here, before the first
      // write to the store.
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
      // ActiveRefs must still be the count from before the move; step 4 raises it. Raised earlier,
      // it would never be 0 here and the shard's first active copy would go uncounted.
      if (p.newRef.ActiveRefs == 0) {
        p.newAggregate.RewardBytes += size;
        p.newMiner.StoredBytes += size;
      }
    }
    // An entry that stays with its holder keeps its rows and sequence untouched.
    if (moves || !p.oldActive) {
      RETURN_IF_ERROR(PutActiveRows(st, new_holder, p.newSequence, intent_id, slot));
    }
  }
  // 4. The slot's rows change hands.
  if (moves) {
    // Called while TotalRefs still includes the slot being given up; ActiveRefs has already been
    // lowered in step 2.
    RETURN_IF_ERROR(ensureDeleteTask(k, ctx, intent_id, slot, p.oldReceipt, p.oldRef,
                                     kDeleteReasonMinerDrain,
                                     core::Bytes(task.ShardCID.begin(), task.ShardCID.end())));
    RETURN_IF_ERROR(st.Delete(MinerSlotKey(old_holder, intent_id, slot)));
    RETURN_IF_ERROR(st.Set(MinerSlotKey(new_holder, intent_id, slot), core::Bytes{prefix::kMarker}));
    RETURN_IF_ERROR(st.Delete(PendingActivationKey(intent_id, old_holder, slot)));
    p.oldRef.TotalRefs -= 1;
    const core::Bytes old_ref_key = ShardRefKey(old_holder, intent_id, task.ShardHash);
    // The row goes with its last slot. Left behind with a count of 0, it would make the build
    // refuse this miner later as the new active holder of the same shard.
    if (p.oldRef.TotalRefs == 0) {
      RETURN_IF_ERROR(st.Delete(old_ref_key));
    } else {
      RETURN_IF_ERROR(st.Set(old_ref_key, EncodeShardRef(p.oldRef)));
    }
    // A count of 0 means that the holder had no such shard, so the size is set now; otherwise both
    // copies must agree on it.
    if (p.newRef.TotalRefs == 0) {
      p.newRef.ShardSize = size;
    } else if (p.newRef.ShardSize != size) {
      return core::Fail(TaskInvalid("new holder shard size mismatch"));
    }
    p.newRef.TotalRefs += 1;
    // Follows step 3, which needed the old count to decide on the reward bytes.
    if (p.newActive) p.newRef.ActiveRefs += 1;
    RETURN_IF_ERROR(st.Set(ShardRefKey(new_holder, intent_id, task.ShardHash),
                           EncodeShardRef(p.newRef)));
    // Keeps the assignment equal to the receipt's miner; ReadOldRepairCopy refuses the slot's next
    // repair when the two differ.
    p.segment.MinerIDs[task.ShardIndex] = new_holder;
    if (p.intent.Status != kIntentStatusFinalized) {
      RETURN_IF_ERROR(st.Set(PendingActivationKey(intent_id, new_holder, slot),
                             EncodePendingActivation(p.newPending)));
    }
    p.summary.ReceiptRoot = p.root;
    p.summary.DistinctMiners = p.distinctMiners;
  } else if (p.hasOldPending) {
    // The key is the same as before, so this replaces the fact with one that carries the new
    // evidence.
    RETURN_IF_ERROR(st.Set(PendingActivationKey(intent_id, old_holder, slot),
                           EncodePendingActivation(p.newPending)));
  }
  // 5. The segment's diversity.
  p.segment.DiversitySatisfied = p.diversityAfter;
  // The summary counts segments, not slots, so it moves by one only when this segment changes
  // sides.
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
  // Without a move both records describe the same miner, and one write is enough.
  if (moves) RETURN_IF_ERROR(SetMiner(k, ctx, p.newMiner));
  RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, intent_id, old_holder, p.oldAggregate));
  if (moves) {
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, intent_id, new_holder, p.newAggregate));
  }
  // Written on either path, since the evidence is new even when the holder is not.
  RETURN_IF_ERROR(st.Set(SlotReceiptKey(intent_id, slot), EncodeReceipt(p.newReceipt)));
  RETURN_IF_ERROR(IndexReceiptShard(k, ctx, intent_id, slot, p.newReceipt));
  RETURN_IF_ERROR(SetSegmentState(k, ctx, intent_id, task.SegmentIndex, p.intent.CommitMode == 1,
                                  p.segment));
  p.summary.UpdatedHeight = static_cast<uint64_t>(ctx.BlockHeight());
  return SetCommitSummary(k, ctx, intent_id, p.summary);
}

}  // namespace zelk::storage::keeper
