/*
 * Closes challenges by way of an index ordered by deadline. A batch of due rows is first copied
 * out; then each row's record is loaded, settled if it is still open and due, and the row deleted.
 * The end of block and the authority's message both settle through expireChallenge, whose Expired
 * flag keeps one challenge from being counted twice. Three bounded walks then carry on the repairs
 * and sweeps, also in blocks where no challenge was due.
 */
#include "x/storage/keeper/assurance/expiry/challenge_expiry.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/chain/block_entry.h"
#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_errors.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/expiry/holder_sweep.h"
#include "x/storage/keeper/assurance/repairs/auto_repair.h"
#include "x/storage/keeper/assurance/repairs/holder_repairs.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/unpaid_repairs.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/block_entry_events.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// One prefix byte, eight of big-endian deadline and 32 of challenge id: 1 + 8 + 32 = 41.
constexpr size_t kDeadlineKeyBytes = 41;
// The cap counts index rows, so stale ones take up places too.
constexpr size_t kExpiryBatch = 64;
constexpr std::string_view kRetrievalProbe = "retrieval-probe";

// Stops at the maximum; wrapping to 0 would drop a long streak below the repair threshold.
void Bump(uint64_t& v) {
  if (v != std::numeric_limits<uint64_t>::max()) ++v;
}

chain::Event ChallengeEvent(std::string type, const Challenge& c) {
  return chain::Event{std::move(type), {}}
      .Add("challenge_id", core::HexEncode(c.ChallengeID))
      .Add("miner_id", Dec(c.MinerID))
      .Add("intent_id", core::HexEncode(c.IntentID));
}

// Whether the challenged slot was already known lost: it has a live task.
core::Result<bool> SlotKnownLost(const Keeper& k, chain::Context& ctx, const Challenge& c) {
  // The task id comes from the slot alone, so a new task takes the place of the old one; a
  // finished task counts as not known lost.
  ASSIGN_OR_RETURN(Found<RepairTask> task,
                   GetRepairTask(k, ctx, RepairTaskID(c.IntentID, c.SegmentIndex, c.ShardIndex)));
  return task.found && RepairTaskLive(task.value.Status);
}

}  // namespace

core::Result<std::vector<ChallengeDeadlineEntry>> dueChallengeDeadlineEntries(const Keeper& k,
                                                                              chain::Context& ctx,
                                                                              int64_t now) {
  std::vector<ChallengeDeadlineEntry> out;
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(core::Bytes{prefix::kChallengeDeadline}));
  for (; it->Valid() && out.size() < kExpiryBatch; it->Next()) {
    core::ByteView key = it->Key();
    int64_t deadline = 0;
    if (key.size() == kDeadlineKeyBytes) {
      uint64_t v = 0;
      // Most significant byte first: a deadline ending in bytes 01 2C, zeros before, is 1 * 256 +
      // 44 = 300.
      for (size_t i = 1; i < 9; ++i) v = (v << 8) | key[i];
      deadline = static_cast<int64_t>(v);
    }
    // A deadline with its top bit set turns negative in the cast and is refused like a zero one.
    if (key.size() != kDeadlineKeyBytes || key[0] != prefix::kChallengeDeadline || deadline <= 0) {
      (void)it->Close();  // the error below is what the caller needs
      return core::Fail(Errorf("corrupt challenge deadline key %s", {core::HexEncode(key)}));
    }
    // Rows come in deadline order, so the first one past now ends the scan; one equal to now is
    // due.
    if (deadline > now) break;
    ChallengeDeadlineEntry e;
    std::copy(key.begin() + 9, key.end(), e.challenge_id.begin());
    core::ByteView v = it->Value();
    if (v.size() != 1 || v[0] != prefix::kMarker) {
      (void)it->Close();  // the error below is what the caller needs
      return core::Fail(Errorf("corrupt challenge deadline value for %s",
                               {core::HexEncode(e.challenge_id)}));
    }
    e.key.assign(key.begin(), key.end());
    out.push_back(std::move(e));
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

core::Status expireChallenge(const Keeper& k, chain::Context& ctx, Challenge c) {
  if (c.Expired) return {};
  if (c.ProofType == kRetrievalProbe) {
    ASSIGN_OR_RETURN(bool missed, recordRetrievalProbeMiss(k, ctx, c));
    c.Expired = true;
    RETURN_IF_ERROR(SetChallenge(k, ctx, c));
    // An epoch's probes reach far more miners than its storage challenges: a holder gone is
    // most often first seen missing a probe. A miss counted against it sweeps it as a storage
    // failure would, without blame: the sweep's storage challenges decide.
    if (missed) {
      ASSIGN_OR_RETURN(bool known_lost, SlotKnownLost(k, ctx, c));
      if (!known_lost) RETURN_IF_ERROR(markHolderSweep(k, ctx, c.MinerID, c.ChallengeID));
    }
    ctx.EventManager().Emit(
        ChallengeEvent("ostrel.storage.challenge_expired", c).Add("proof_type", c.ProofType));
    return {};
  }
  // Slots number the shards across segments: segment 2, shard 3 is slot 2 * kShardsPerSegment + 3.
  const uint16_t slot =
      static_cast<uint16_t>(c.SegmentIndex * core::kShardsPerSegment + c.ShardIndex);
  ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k, ctx, c.IntentID, slot));
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, c.IntentID));
  ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, c.MinerID));
  // Nothing has been written on this path yet, so a missing miner leaves the challenge open.
  if (!miner.found) return core::Fail(ErrMinerNotFound());
  const int64_t now = ctx.BlockTime();
  std::string_view void_reason;
  // A receipt still naming the miner is enough to owe the proof; the intent counts only when the
  // receipt is gone.
  if (receipt.found) {
    if (receipt.value.MinerID != c.MinerID) void_reason = "receipt_reassigned";
  } else {
    const Intent& in = intent.value;
    // An ExpiresAtUnix of 0 or less means no end, and a term that ends exactly now is over.
    const bool storing = intent.found && in.Status == kIntentStatusFinalized &&
                         in.StorageStatus == kStorageStatusActive &&
                         (in.ExpiresAtUnix <= 0 || in.ExpiresAtUnix > now);
    if (!storing) void_reason = "missing_receipt";
  }
  c.Expired = true;
  RETURN_IF_ERROR(SetChallenge(k, ctx, c));
  if (!void_reason.empty()) {
    ctx.EventManager().Emit(ChallengeEvent("ostrel.storage.challenge_voided", c)
                                .Add("reason", std::string(void_reason)));
    return {};
  }
  // Whether the shard was already known lost before this failure.
  ASSIGN_OR_RETURN(const bool known_lost, SlotKnownLost(k, ctx, c));
  Miner m = std::move(miner.value);
  Bump(m.ProofFailure);
  Bump(m.ConsecutiveFailures);
  // Stored before the calls below, which are handed the challenge or the miner id, not this copy:
  // only the store can show them the new counts.
  RETURN_IF_ERROR(SetMiner(k, ctx, m));
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  // With a threshold of 3, the first two failures in a row are only counted and the third
  // schedules the repair.
  if (m.ConsecutiveFailures >= params.AutoRepairMinFailures) {
    RETURN_IF_ERROR(scheduleAutomaticRepair(k, ctx, c));
  }
  RETURN_IF_ERROR(markUnresponsiveHolder(k, ctx, m.MinerID));
  // Uses the answer taken before scheduleAutomaticRepair, which can open a task for this very
  // slot; asked again here, the slot could look known lost and no sweep would start.
  if (!known_lost) RETURN_IF_ERROR(markHolderSweep(k, ctx, m.MinerID, c.ChallengeID));
  ctx.EventManager().Emit(
      ChallengeEvent("ostrel.storage.challenge_expired", c).Add("proof_type", c.ProofType));
  return {};
}

core::Status ExpireOverdueChallenges(const Keeper& k, chain::Context& ctx, int64_t now) {
  ASSIGN_OR_RETURN(std::vector<ChallengeDeadlineEntry> due,
                   dueChallengeDeadlineEntries(k, ctx, now));
  for (const ChallengeDeadlineEntry& e : due) {
    ASSIGN_OR_RETURN(Found<Challenge> found, GetChallenge(k, ctx, e.challenge_id));
    // Settling a record under another id would close a challenge the index did not name, so the
    // step stops.
    if (found.found && found.value.ChallengeID != e.challenge_id) {
      return core::Fail(Errorf("challenge %s contains mismatched id %s",
                               {core::HexEncode(e.challenge_id),
                                core::HexEncode(found.value.ChallengeID)}));
    }
    const Challenge& c = found.value;
    // The row is only a hint and the record decides: a row at now - 8 whose record says now + 100
    // settles nothing, and the row at now + 100 still stands for it.
    if (found.found && !c.Expired && c.DeadlineUnix > 0 && c.DeadlineUnix <= now) {
      RETURN_IF_ERROR(expireChallenge(k, ctx, c));
      RETURN_IF_ERROR(emitDutyChange(k, ctx, "expireChallenge", "proof", std::nullopt,
                                     c.ChallengeID, c.IntentID, c.MinerID));
    }
    // Stale rows go as well; left at the front of the index, 64 of them would fill every later
    // batch.
    RETURN_IF_ERROR(k.store(ctx).Delete(e.key));
  }
  // Then the walks, each an entry of its own: one that fails is named in the block and the
  // block's expiry and the other walks still count, so a damaged row of one walk never stops
  // the challenges from closing.
  auto walk = [&](std::string_view name, auto advance) {
    (void)chain::RunBlockEntry(ctx, kEndBlockStepFailedEvent, name,
                               [&](chain::Context& b) -> core::Status {
                                 ASSIGN_OR_RETURN(uint32_t done, advance(b));
                                 (void)done;
                                 return {};
                               });
  };
  // The repairs of the holders found unresponsive, in this block or before, go on.
  walk("AdvanceHolderRepairs", [&](chain::Context& b) {
    return AdvanceHolderRepairs(k, b, kHolderRepairSlotsPerBlock);
  });
  // The automatic tasks that opened without a reward get theirs as the budget has it.
  walk("AdvanceUnpaidRepairs",
       [&](chain::Context& b) { return AdvanceUnpaidRepairs(k, b, kUnpaidRepairsPerBlock); });
  // So do the sweeps of the holders whose proof failed.
  walk("AdvanceHolderSweeps", [&](chain::Context& b) {
    // Last in order, so a sweep marked by a failure above can start in the same block.
    return AdvanceHolderSweeps(k, b, kHolderSweepReceiptsPerBlock);
  });
  return {};
}

core::Result<MsgExpireChallengeResponse> ExpireChallenge(const Keeper& k, chain::Context& ctx,
                                                         const MsgExpireChallenge& msg) {
  // The empty check comes first because an empty signer would otherwise match an unset authority.
  if (k.Authority().empty() || msg.Signer != k.Authority()) {
    return core::Fail(ErrNotStorageAuthority());
  }
  Hash id{};
  // The copy goes into a fixed array: a longer id would run past its end and a shorter one would
  // leave zeros.
  if (msg.ChallengeId.size() != id.size()) return core::Fail(ErrChallengeInvalid());
  std::copy(msg.ChallengeId.begin(), msg.ChallengeId.end(), id.begin());
  ASSIGN_OR_RETURN(Found<Challenge> found, GetChallenge(k, ctx, id));
  if (!found.found) return core::Fail(ErrChallengeNotFound());
  MsgExpireChallengeResponse r;
  r.Ok = true;
  r.MinerId = found.value.MinerID;
  r.IntentId = core::Bytes(found.value.IntentID.begin(), found.value.IntentID.end());
  r.ChallengeId = msg.ChallengeId;
  // The deadline is not asked for, so a challenge not yet due closes too. An index row that
  // remains is dropped as stale by the end of block once it is due.
  if (!found.value.Expired) RETURN_IF_ERROR(expireChallenge(k, ctx, found.value));
  return r;
}

}  // namespace zelk::storage::keeper
