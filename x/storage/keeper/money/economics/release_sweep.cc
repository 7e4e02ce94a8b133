/*
 * Moves what the tranche schedules have made due out of PendingMinerRelease and into the miners'
 * mining rewards. ReleaseDeferredMinerFees collects a bounded list of due index rows, then runs
 * ReleaseIntent for each on its own branch and writes the branch only on success. ReleaseIntent
 * works in phases: load the tranches, plan the payments, book them against the pool, store the
 * changed tranches and the next index row, then emit events. Payments are cumulative targets less
 * what was already released, so a late or repeated visit pays only the difference.
 */
#include "x/storage/keeper/money/economics/release_sweep.h"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/due_index_walk.h"
#include "x/storage/keeper/core/state/release_tranches.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/release_schedule.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/types/params/params_validate.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint32_t kDefaultReleaseBound = 128;

// One planned payment. The tranche and share fields are indices into the loaded tranches, because
// booking happens after planning and must update those same records; the window numbers are kept
// for the event.
struct Payment {
  size_t tranche = 0;
  size_t share = 0;
  uint32_t miner_id = 0;
  Address address{};
  core::BigInt amount;
  int64_t window = 0;
  int64_t windows = 0;
};

// The limit itself is refused: the largest value that passes is 2^128 - 1.
bool FitsU128(const core::BigInt& v) { return v < (core::BigInt(1) << 128); }

// The miner's address for a payment: "%w: miner %d not found", "decode deferred release miner
// %d: %w", "%w: miner %d identity mismatch".
core::Result<Address> MinerAddress(const Keeper& k, chain::Context& ctx, uint32_t miner_id) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(MinerKey(miner_id)));
  const std::string id = std::to_string(miner_id);
  if (!raw) return core::Fail(TrancheInvariantError("miner " + id + " not found"));
  auto miner = DecodeMiner(*raw);
  if (!miner) {
    return core::Fail(core::Error::WrapText(
        "decode deferred release miner " + id + ": " + miner.error().Text(), miner.error()));
  }
  // The record must carry the id it was looked up under and a non-zero address, or the reward
  // would be accrued to the wrong account.
  if (miner->MinerID != miner_id || AllZero(miner->Address)) {
    return core::Fail(TrancheInvariantError("miner " + id + " identity mismatch"));
  }
  return miner->Address;
}

// One due intent, on its own branch. Gives the amount released.
core::Result<core::BigInt> ReleaseIntent(const Keeper& k, chain::Context& ctx, const DueRow& row,
                                         const Hash& id, int64_t now, const Params& params) {
  auto store = k.store(ctx);
  // The row is deleted first. A row whose intent is absent or not finalized is therefore gone once
  // the branch is written, since those cases return zero rather than an error.
  RETURN_IF_ERROR(DeleteReleaseRow(k, ctx, row.key));
  ASSIGN_OR_RETURN(auto raw, store.Get(IntentKey(id)));
  if (!raw) return core::BigInt(0);
  auto intent = DecodeIntent(*raw);
  if (!intent) {
    return core::Fail(core::Error::WrapText("decode deferred release intent " +
                                                core::HexEncode(id) + ": " + intent.error().Text(),
                                            intent.error()));
  }
  if (intent->Status != kIntentStatusFinalized) return core::BigInt(0);

  const uint32_t count = intent->ReleaseTrancheCount;
  std::vector<DealReleaseTranche> tranches;
  std::vector<bool> changed(count, false);
  tranches.reserve(count);
  // Tranches are numbered from 0 to count - 1 without gaps; a missing one fails the intent instead
  // of being skipped.
  for (uint32_t n = 0; n < count; ++n) {
    ASSIGN_OR_RETURN(auto t_raw, store.Get(ReleaseTrancheKey(id, n)));
    if (!t_raw) {
      return core::Fail(TrancheInvariantError("missing tranche " + core::HexEncode(id) + "/" +
                                              std::to_string(n)));
    }
    auto t = DecodeDealReleaseTranche(*t_raw);
    if (!t) {
      return core::Fail(core::Error::WrapText("decode deferred release tranche " +
                                                  core::HexEncode(id) + "/" + std::to_string(n) +
                                                  ": " + t.error().Text(),
                                              t.error()));
    }
    // A tranche stored with epoch 0 takes the present parameter value. Marking it changed stores
    // that value even when nothing is paid, so later parameter changes no longer shift its
    // windows.
    if (t->ReleaseEpochSeconds == 0) {
      if (params.EpochIntervalSeconds < 1) {
        return core::Fail(TrancheInvariantError("legacy tranche has no positive epoch interval"));
      }
      t->ReleaseEpochSeconds = params.EpochIntervalSeconds;
      changed[n] = true;
    }
    tranches.push_back(std::move(*t));
  }

  std::vector<Payment> payments;
  std::map<uint32_t, Address> addresses;
  core::BigInt z = 0;
  for (size_t ti = 0; ti < tranches.size(); ++ti) {
    const DealReleaseTranche& t = tranches[ti];
    if (intOrZero(t.Total) - intOrZero(t.Released) <= 0) continue;
    std::optional<ReleaseWindow> w = currentReleaseWindow(t, now);
    if (!w) continue;
    for (size_t si = 0; si < t.Shares.size(); ++si) {
      const DealReleaseShare& s = t.Shares[si];
      // For a share of 100 over 3 windows with 33 released, a visit in the last window owes 100 -
      // 33 = 67, so a skipped window is paid along with the current one.
      core::BigInt due = deferredReleaseTarget(intOrZero(s.Share), w->current, w->windows) -
                         intOrZero(s.Released);
      if (due.sign() <= 0) continue;
      auto cached = addresses.find(s.MinerID);
      // A miner may hold shares in several tranches of the intent; its record is read and checked
      // once.
      if (cached == addresses.end()) {
        ASSIGN_OR_RETURN(Address a, MinerAddress(k, ctx, s.MinerID));
        cached = addresses.emplace(s.MinerID, a).first;
      }
      z += due;
      // Checked while still planning, before any reward is accrued.
      if (!FitsU128(z)) return core::Fail(TrancheInvariantError("intent release exceeds u128"));
      payments.push_back(Payment{ti, si, s.MinerID, cached->second, std::move(due), w->current,
                                 w->windows});
    }
  }

  if (z.sign() > 0) {
    RETURN_IF_ERROR(RequireVestingLiability(k, ctx));
    ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
    const core::BigInt pending = intOrZero(pools.PendingMinerRelease);
    // The pool must cover the whole intent, as there is no partial payment: 50 pending against 67
    // due fails with nothing accrued.
    if (pending < z) {
      return core::Fail(core::Error::WrapText(ErrPendingMinerReleaseInsolvent().Text() +
                                                  ": pending miner release " + pending.str() +
                                                  " cannot cover " + z.str(),
                                              ErrPendingMinerReleaseInsolvent()));
    }
    for (const Payment& p : payments) {
      RETURN_IF_ERROR(accrueMiningReward(k, ctx, p.address, p.amount));
      DealReleaseTranche& t = tranches[p.tranche];
      DealReleaseShare& s = t.Shares[p.share];
      // Share and tranche grow by the same amount, so the tranche's remainder falls by exactly
      // what its shares received.
      s.Released = intOrZero(s.Released) + p.amount;
      t.Released = intOrZero(t.Released) + p.amount;
      changed[p.tranche] = true;
    }
    // Written from the copy read before the accruals, so a change that accrueMiningReward made to
    // the reward pools would be overwritten here.
    pools.PendingMinerRelease = pending - z;
    RETURN_IF_ERROR(SetRewardPools(k, ctx, pools));
  }

  std::optional<int64_t> next;
  for (size_t ti = 0; ti < tranches.size(); ++ti) {
    const DealReleaseTranche& t = tranches[ti];
    if (intOrZero(t.Total) - intOrZero(t.Released) > 0) {
      const int64_t step = t.ReleaseEpochSeconds;
      if (now > std::numeric_limits<int64_t>::max() - step) {
        return core::Fail(TrancheInvariantError("next release time overflow"));
      }
      // Counted from now, not from a window's edge: at now 1150, unfinished tranches with epochs
      // 100 and 300 give 1250. Cumulative targets make up for the drift.
      if (!next || now + step < *next) next = now + step;
    }
    if (changed[ti]) {
      ASSIGN_OR_RETURN(core::Bytes value, EncodeDealReleaseTranche(t));
      RETURN_IF_ERROR(store.Set(ReleaseTrancheKey(id, static_cast<uint32_t>(ti)), value));
    }
  }
  if (next) {
    if (*next == 0) return core::Fail(TrancheInvariantError("missing next release time"));
    RETURN_IF_ERROR(SetMovedReleaseRow(k, ctx, prefix::kDeferredRelease, *next, id));
  }
  const std::string intent_hex = core::HexEncode(id);
  // Emitted after the last write that can fail. Tranche and window numbers count from 1 in the
  // event but from 0 in the records.
  for (const Payment& p : payments) {
    ctx.EventManager().Emit(
        chain::Event{"ostrel.storage_miner_fee_released", {}}
            .Add("intent_id", intent_hex)
            .Add("miner_id", std::to_string(p.miner_id))
            .Add("miner", encoding::AccountAddressToBech32(p.address))
            .Add("amount_wei", p.amount.str())
            .Add("tranche", std::to_string(p.tranche + 1) + "/" + std::to_string(count))
            .Add("window", std::to_string(p.window + 1) + "/" + std::to_string(p.windows)));
  }
  return z;
}

}  // namespace

core::Result<core::BigInt> ReleaseDeferredMinerFees(const Keeper& k, chain::Context& ctx,
                                                    int64_t now) {
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  // Checked before any row is read, so an invalid parameter set stops the sweep with no intent
  // touched.
  RETURN_IF_ERROR(Validate(params));
  const uint32_t bound =
      params.MaxDealReleasesPerEpoch == 0 ? kDefaultReleaseBound : params.MaxDealReleasesPerEpoch;
  DueIndex index{core::Bytes{prefix::kDeferredRelease}, 41, false, true, false};
  std::vector<DueRow> rows;
  {
    auto store = k.store(ctx);
    // The list is complete before the first branch is written, so a row that ReleaseIntent files
    // anew is not visited again in this call. Due rows beyond the bound wait for a later call.
    ASSIGN_OR_RETURN(rows, CollectDueRows(store, index, now, bound,
                                          [](DueRowFault, core::ByteView) {
                                            return TrancheInvariantError(
                                                "malformed deferred release index");
                                          }));
  }
  core::BigInt total = 0;
  for (const DueRow& row : rows) {
    Hash id{};
    std::copy(row.Rest().begin(), row.Rest().end(), id.begin());
    auto branch = k.cacheContext(ctx);
    auto released = ReleaseIntent(k, branch->Ctx(), row, id, now, params);
    // The first failing intent ends the sweep. Its branch is dropped, so its index row stays,
    // while the intents before it are already written to ctx.
    if (!released) return core::Fail(released.error());
    branch->Write();
    total += *released;
  }
  return total;
}

}  // namespace zelk::storage::keeper
