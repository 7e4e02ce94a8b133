/*
 * Turns an uploaded intent into an active deal by working on copies in memory. The intent, its
 * commit summary, pending facts, aggregates, miners and shard refs are loaded through `ctx` and
 * checked against each other. The facts are then replayed by ascending slot on those copies, so a
 * later fact sees the counters an earlier one raised. The list of activations carries the planned
 * rows to the write phase, which stores the changed copies through the branch `b`. A new check
 * that can fail belongs before that phase where possible; inside it, failing before the branch is
 * written still leaves `ctx` unchanged.
 */
#include "x/storage/keeper/upload/finalize/finalize_storage.h"

#include <limits>
#include <map>
#include <set>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/release_tranches.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/keeper/upload/finalize/pending_facts.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/miner_fee_shares.h"

namespace zelk::storage::keeper {

namespace {

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr uint16_t kMax16 = std::numeric_limits<uint16_t>::max();
// The index rows carry their information in the key (a time and the intent id), so the value is a
// bare marker.
const core::Bytes kIndexMarker = {0x01};

// One active row that has been planned but not yet written. `seq` is already taken from the
// miner's ActiveNextSeq copy, so the row must be written together with that miner.
struct Activation {
  uint16_t slot = 0;
  uint32_t miner = 0;
  uint64_t seq = 0;
  uint64_t size = 0;
};

// A slot beyond the end of the bitmap counts as unset, so a bitmap that is too short leads to a
// mismatch error and not to a read out of bounds.
bool SlotInBitmap(const core::Bytes& bitmap, uint16_t slot) {
  const size_t i = ReceiptBitmapByte(slot);
  return i < bitmap.size() && (bitmap[i] & ReceiptBitmapMask(slot)) != 0;
}

core::Error Mismatch(std::string_view detail, std::initializer_list<std::string_view> args) {
  return Wrapf(ErrPendingFactsMismatch(), detail, args);
}

// The deal's expiry after finalisation and the end of its first tranche.
struct DealWindow {
  int64_t expires_at = 0;
  int64_t tranche_end = 0;
};

// The pool must fit in what the locked fee leaves after the reserve: with 1000 locked and 200
// reserved, a pool of 800 passes and 801 fails. An absent locked fee or reserve counts as 0, but
// an absent pool is refused.
core::Result<DealWindow> CheckEconomics(const Intent& in, int64_t now, const FinalizeEconomics& e) {
  const core::Error& invalid = ErrFinalizeEconomicsInvalid();
  static const core::BigInt kLimit128 = core::BigInt(1) << 128;
  if (!e.MinerPool || *e.MinerPool < 0 || *e.MinerPool >= kLimit128) return core::Fail(invalid);
  if (now <= 0 || e.ReleaseEpochSeconds <= 0) return core::Fail(invalid);
  const core::BigInt locked = in.LockedFee.value_or(core::BigInt(0));
  const core::BigInt reserve = e.PermanentReserve.value_or(core::BigInt(0));
  if (reserve < 0 || reserve > locked) return core::Fail(invalid);
  if (*e.MinerPool > locked - reserve || *e.MinerPool > locked) return core::Fail(invalid);
  DealWindow w;
  const int64_t duration = in.Policy.DurationSeconds;
  if (duration > 0) {
    // Compared by subtraction, because `now + duration` itself could overflow a signed 64-bit
    // integer.
    if (now > kMaxTime - duration) return core::Fail(invalid);
    w.expires_at = now + duration;
    w.tranche_end = w.expires_at;
  } else {
    if (e.PermanentWindowSeconds <= 0 || now > kMaxTime - e.PermanentWindowSeconds) {
      return core::Fail(invalid);
    }
    // The window bounds the tranche alone; the deal keeps the expiry the intent already had.
    w.tranche_end = now + e.PermanentWindowSeconds;
    w.expires_at = in.ExpiresAtUnix;
  }
  // Guards the sum for `release_at` in FinalizeStorage, which is computed only for a pool above
  // zero.
  if (*e.MinerPool > 0 && now > kMaxTime - e.ReleaseEpochSeconds) return core::Fail(invalid);
  return w;
}

}  // namespace

core::Result<FinalizeResult> FinalizeStorage(const Keeper& k, chain::Context& ctx,
                                             const Hash& intent_id, uint8_t source, int64_t now,
                                             const FinalizeEconomics& economics) {
  const std::string id_hex = core::HexEncode(intent_id);
  ASSIGN_OR_RETURN(auto got, GetIntent(k, ctx, intent_id));
  if (!got.found) return core::Fail(Errorf("intent %x not found", {id_hex}));
  const Intent& read = got.value;
  if (read.Status == kIntentStatusFinalized) return core::Fail("intent is already finalized");
  if (read.Status != kIntentStatusUploaded) return core::Fail("intent is not ready to finalize");
  ASSIGN_OR_RETURN(DealWindow window, CheckEconomics(read, now, economics));
  const bool permanent = read.Policy.DurationSeconds == 0;
  const core::BigInt& pool = *economics.MinerPool;

  // The commit bookkeeping.
  ASSIGN_OR_RETURN(auto summary, GetCommitSummary(k, ctx, intent_id, read.SegmentCount));
  if (!summary.found) return core::Fail(Errorf("commit summary for %x not found", {id_hex}));
  const CommitSummary& sum = summary.value;
  if (!sum.CoverageReady) return core::Fail("intent is not ready to finalize");
  ASSIGN_OR_RETURN(std::vector<PendingFact> facts, pendingFacts(k, ctx, intent_id));
  // Together with the duplicate and bitmap tests below, this makes the facts exactly
  // CommittedReceipts distinct slots, each one marked in the bitmap.
  if (facts.size() != sum.CommittedReceipts) {
    return core::Fail(
        Mismatch("%d facts, summary %d", {Dec(facts.size()), Dec(sum.CommittedReceipts)}));
  }
  ASSIGN_OR_RETURN(auto aggregates, aggregatesForIntent(k, ctx, intent_id));
  std::set<uint16_t> slots;
  std::map<uint32_t, uint16_t> fact_counts;
  for (const PendingFact& f : facts) {
    if (!slots.insert(f.slot).second)
      return core::Fail(Mismatch("duplicate slot %d", {Dec(f.slot)}));
    if (!SlotInBitmap(sum.ReceiptBitmap, f.slot)) {
      return core::Fail(Mismatch("slot %d is not in the bitmap", {Dec(f.slot)}));
    }
    uint16_t& n = fact_counts[f.fact.MinerID];
    if (n == kMax16) return core::Fail(ErrCapacityOverflow());
    ++n;
  }
  // Walks the aggregates, not the counts, so that a miner with an aggregate but no facts is
  // compared against 0.
  for (const auto& [miner, a] : aggregates) {
    const auto it = fact_counts.find(miner);
    const uint16_t counted = it == fact_counts.end() ? 0 : it->second;
    if (a.CommittedReceipts != counted) {
      return core::Fail(Mismatch("miner %d aggregate %d facts %d",
                                 {Dec(miner), Dec(a.CommittedReceipts), Dec(counted)}));
    }
  }

  // The release state.
  if (read.ReleaseTrancheCount != 0) return core::Fail(ErrReleaseTrancheInvariant());
  RETURN_IF_ERROR(ensureNoDealReleaseTranches(k, ctx, intent_id));
  std::map<uint32_t, uint16_t> share_counts;
  for (const auto& [miner, a] : aggregates) {
    // A miner without committed receipts gets no share but stays in `aggregates`, so its
    // reservation is still released below. With committed counts of 3, 0 and 3, two miners share
    // the pool and DistinctMiners must be 2.
    if (a.CommittedReceipts > 0) share_counts.emplace(miner, a.CommittedReceipts);
  }
  if (share_counts.size() != sum.DistinctMiners) return core::Fail(ErrReleaseTrancheInvariant());
  auto shares = MinerFeeShares(pool, share_counts, sum.CommittedReceipts);
  if (!shares) {
    return core::Fail(Wrapf(ErrFinalizeEconomicsInvalid(), "%s", {shares.error().Text()}));
  }
  DealReleaseTranche tranche;
  tranche.StartUnix = now;
  tranche.EndUnix = window.tranche_end;
  tranche.ReleaseEpochSeconds = economics.ReleaseEpochSeconds;
  tranche.Total = pool;
  tranche.Released = core::BigInt(0);
  tranche.Shares = std::move(*shares);
  auto st = k.store(ctx);
  // With `now` 1000 and an epoch of 600 the release is due at 1600. For an empty pool the 0 is a
  // placeholder: both uses of the key are guarded by `pool > 0`.
  const int64_t release_at = pool > 0 ? now + economics.ReleaseEpochSeconds : 0;
  if (pool > 0) {
    // Setting a key that exists would replace its row unnoticed, so a row already there is treated
    // as a broken invariant.
    ASSIGN_OR_RETURN(bool taken, st.Has(DeferredReleaseKey(release_at, intent_id)));
    if (taken) return core::Fail(ErrReleaseTrancheInvariant());
  }
  if (permanent) {
    ASSIGN_OR_RETURN(bool taken, st.Has(PermanentSubsidyKey(window.tranche_end, intent_id)));
    if (taken) return core::Fail(ErrReleaseTrancheInvariant());
  }

  // The capacity reservations.
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  std::map<uint32_t, Miner> miners;
  // Gives back this intent's part of each miner's reservation and leaves the rest: a miner with
  // 5000 bytes reserved, 4000 of them here, keeps 1000. The aggregate's own figure drops to 0 in
  // the same step, so that the two stay in agreement.
  for (auto& [miner_id, a] : aggregates) {
    ASSIGN_OR_RETURN(auto m, registry->GetMiner(ctx, miner_id));
    if (!m.found) return core::Fail(Errorf("miner %d not found", {Dec(miner_id)}));
    if (a.ReservedBytes > 0) {
      // The subtraction is unsigned and would wrap to a huge reservation if the miner's total were
      // the smaller one.
      if (a.ReservedBytes > m.value.ReservedBytes) return core::Fail(ErrCapacityOverflow());
      m.value.ReservedBytes -= a.ReservedBytes;
      a.ReservedBytes = 0;
    }
    miners.emplace(miner_id, m.value);
  }

  // The active projection starts empty.
  RETURN_IF_ERROR(ensureNoActiveIndexes(k, ctx, intent_id, read));
  RETURN_IF_ERROR(assertActiveProjectionZero(k, ctx, ActiveProjection{}, intent_id));
  // Keyed by the store key, so facts of one miner with the same shard hash share one entry. The
  // second emplace then changes nothing, which loses nothing because both read the same row before
  // any count was raised.
  std::map<core::Bytes, ShardRef> refs;
  for (const PendingFact& f : facts) {
    ASSIGN_OR_RETURN(auto r, GetShardRef(k, ctx, f.fact.MinerID, intent_id, f.fact.ShardHash));
    if (!r.found || r.value.ActiveRefs != 0) return core::Fail(ErrActiveIndexInvariant());
    refs.emplace(ShardRefKey(f.fact.MinerID, intent_id, f.fact.ShardHash), r.value);
  }

  // Activation, by ascending slot.
  Intent deal = read;
  // Both statuses are set before the loop because ActiveMembership is given `deal`, not the intent
  // as stored.
  deal.Status = kIntentStatusFinalized;
  deal.StorageStatus = kStorageStatusActive;
  std::vector<Activation> activations;
  for (const PendingFact& f : facts) {
    const uint32_t miner_id = f.fact.MinerID;
    auto mit = miners.find(miner_id);
    // A receipt that does not count as active is skipped without an error. Its pending row is
    // still deleted below, and it counts in PendingReceipts but not in ActivatedReceipts.
    if (mit == miners.end() || !ActiveMembership(deal, mit->second, miner_id, now)) continue;
    Miner& m = mit->second;
    // Sequence numbers are handed out from the miner's copy: with ActiveNextSeq at 7, two facts
    // get 7 and 8 and leave 9. Zero is refused as a next number, and the maximum is refused
    // because the increment would wrap to zero.
    const uint64_t seq = m.ActiveNextSeq;
    if (seq == 0) return core::Fail(ErrActiveIndexInvariant());
    if (seq == kMax64 || m.ActiveReceipts == kMax64) return core::Fail(ErrCapacityOverflow());
    ASSIGN_OR_RETURN(bool taken, st.Has(ForwardActiveKey(miner_id, seq)));
    if (taken) return core::Fail(ErrActiveIndexInvariant());
    ++m.ActiveNextSeq;
    ++m.ActiveReceipts;
    MinerIntentAggregate& a = aggregates[miner_id];
    const uint64_t size = f.fact.ShardSize;
    if (a.ActiveBytes > kMax64 - size || a.ActiveReceipts == kMax16) {
      return core::Fail(ErrCapacityOverflow());
    }
    a.ActiveBytes += size;
    ++a.ActiveReceipts;
    auto rit = refs.find(ShardRefKey(miner_id, intent_id, f.fact.ShardHash));
    if (rit == refs.end()) return core::Fail(ErrActiveIndexInvariant());
    ShardRef& ref = rit->second;
    // ActiveBytes grows with each receipt, while RewardBytes and StoredBytes grow only with the
    // first reference to a shard. Two receipts of one miner for the same 1000-byte shard give
    // ActiveBytes 2000, RewardBytes and StoredBytes 1000, and ActiveRefs 2.
    if (ref.ActiveRefs == 0) {
      if (a.RewardBytes > kMax64 - size || m.StoredBytes > kMax64 - size) {
        return core::Fail(ErrCapacityOverflow());
      }
      a.RewardBytes += size;
      m.StoredBytes += size;
    }
    if (ref.ActiveRefs == kMax16) return core::Fail(ErrShardRefCountOverflow());
    ++ref.ActiveRefs;
    activations.push_back({f.slot, miner_id, seq, size});
  }

  deal.FinalizedAtUnix = now;
  deal.FinalizedAtHeight = static_cast<uint64_t>(ctx.BlockHeight());
  deal.FinalizeSource = source;
  deal.ExpiresAtUnix = window.expires_at;
  deal.ReleaseTrancheCount = 1;

  // The writes, in one branch.
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  RETURN_IF_ERROR(deleteAutoFinalizeQueueForIntent(k, b, intent_id));
  RETURN_IF_ERROR(SetDealReleaseTranche(k, b, intent_id, 0, tranche));
  {
    auto bs = k.store(b);
    if (pool > 0) RETURN_IF_ERROR(bs.Set(DeferredReleaseKey(release_at, intent_id), kIndexMarker));
    if (permanent) {
      RETURN_IF_ERROR(bs.Set(PermanentSubsidyKey(window.tranche_end, intent_id), kIndexMarker));
    }
    // A deal whose expiry is 0 gets no billing expiry row; this can happen for a permanent one,
    // which keeps the intent's own value.
    if (deal.ExpiresAtUnix > 0) {
      RETURN_IF_ERROR(bs.Set(BillingExpiryKey(deal.ExpiresAtUnix, intent_id), kIndexMarker));
    }
  }
  RETURN_IF_ERROR(SetIntent(k, b, intent_id, deal));
  // Covers the miners that activated nothing too, since their reservations may have changed.
  for (const auto& [id, m] : miners) RETURN_IF_ERROR(registry->SetMiner(b, m));
  for (const auto& [id, a] : aggregates)
    RETURN_IF_ERROR(SetMinerIntentAggregate(k, b, intent_id, id, a));
  FinalizeResult result;
  {
    auto bs = k.store(b);
    for (const auto& [key, ref] : refs) RETURN_IF_ERROR(bs.Set(key, EncodeShardRef(ref)));
    for (const Activation& e : activations) {
      RETURN_IF_ERROR(PutActiveRows(bs, e.miner, e.seq, intent_id, e.slot));
      // The guards in the activation loop bound the bytes of one miner's aggregate, not this sum
      // over several miners.
      if (result.ActiveBytes > kMax64 - e.size) return core::Fail(ErrCapacityOverflow());
      result.ActiveBytes += e.size;
    }
    // Deletes by the stored key, for activated and skipped facts alike, so none of the facts read
    // above stays pending.
    for (const PendingFact& f : facts) RETURN_IF_ERROR(bs.Delete(f.key));
  }
  branch->Write();
  result.PendingReceipts = static_cast<uint16_t>(facts.size());
  result.ActivatedReceipts = static_cast<uint16_t>(activations.size());
  result.DeferredMinerFee = pool;
  result.ExpiresAtUnix = deal.ExpiresAtUnix;
  return result;
}

}  // namespace zelk::storage::keeper
