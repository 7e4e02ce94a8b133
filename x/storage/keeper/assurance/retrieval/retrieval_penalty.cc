/*
 * Turns a miner's counts of assigned and missed retrievals into a quality score and a run of bad
 * windows, and a long enough run into a suspension, a stake slash or both. judgeRetrievalWindow
 * changes only the record it is handed, while applyRetrievalPenalty reads the record from the
 * store, so a judged record must be stored before the penalty can see its new run. Slashed stake
 * is moved into the compensation pool.
 */
#include "x/storage/keeper/assurance/retrieval/retrieval_penalty.h"

#include <limits>
#include <memory>
#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/params/serving_stake.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// A parameter of zero selects the default, so zero cannot switch a threshold off.
uint64_t Or(uint64_t v, uint64_t fallback) { return v == 0 ? fallback : v; }
// Stays at the maximum, because wrapping to zero would wipe out a run of bad windows.
uint64_t SaturatingInc(uint64_t v) { return v == std::numeric_limits<uint64_t>::max() ? v : v + 1; }

}  // namespace

const core::Error& ErrInvalidRetrievalPenalty() {
  static const core::Error kErr = core::Error::New("invalid retrieval penalty");
  return kErr;
}

const core::Error& ErrRetrievalPenaltyOverflow() {
  static const core::Error kErr = core::Error::New("retrieval penalty overflow");
  return kErr;
}

bool judgeRetrievalWindow(RetrievalState* r, uint64_t judge_epoch, uint32_t interval,
                          const Params& p) {
  if (r == nullptr) return false;
  // Zero means no window has started: the first call only sets the starting epoch and leaves the
  // counts for the window it opens.
  if (r->RetrievalJudgeEpoch == 0) {
    r->RetrievalJudgeEpoch = judge_epoch;
    return false;
  }
  // The first comparison protects the unsigned subtraction from wrapping when the epoch is behind
  // the stored one. With a stored epoch of 100 and an interval of 0, the window closes from epoch
  // 134.
  if (judge_epoch < r->RetrievalJudgeEpoch ||
      judge_epoch - r->RetrievalJudgeEpoch < Or(interval, 34)) {
    return false;
  }
  const uint64_t a = r->RetrievalWindowAssigned;
  const uint64_t m = r->RetrievalWindowMissed;
  const uint64_t min_samples = Or(p.RetrievalMinSamples, 6);
  // min_samples is at least 1, so a judged window never divides by zero below.
  const bool judged = a >= min_samples;
  if (judged) {
    // min(m, a) <= a, so the ratio is at most 10000; the product stays in 128 bits.
    const unsigned __int128 missed = m < a ? m : a;
    // With 12 assigned and 7 missed, q is 70000 / 12 = 5833 and the quality 4167; under the
    // default limit of 5000 that window is bad.
    const uint64_t q = static_cast<uint64_t>(missed * 10000 / a);
    r->RetrievalQualityBps = static_cast<uint32_t>(10000 - q);
    r->RetrievalJudgedWindows = SaturatingInc(r->RetrievalJudgedWindows);
    // A window with enough samples for a score but too few for a penalty leaves the run as it was.
    // Past this bar, one window under the miss limit resets the run to zero, and one exactly at
    // the limit counts as bad.
    if (a >= Or(p.RetrievalMinSamplesForPenalty, 12)) {
      r->RetrievalBadWindows =
          q < Or(p.RetrievalMissBps, 5000) ? 0 : SaturatingInc(r->RetrievalBadWindows);
    }
  }
  // Misses beyond the assigned count open the next window as both assigned and missed: 10 assigned
  // with 13 missed carries 3 and 3. All other counts are dropped, even when the window had too few
  // samples to be judged.
  const uint64_t carried = m > a ? m - a : 0;
  r->RetrievalWindowAssigned = carried;
  r->RetrievalWindowMissed = carried;
  r->RetrievalJudgeEpoch = judge_epoch;
  return judged;
}

// Takes the configured share of the stake, rounded down, but never cuts below the serving floor. A
// stake of 1000 with a floor of 900 and 2000 bps gives a share of 200, capped to the headroom of
// 100.
core::BigInt retrievalSlashAmount(const Amount& stake, const Params& p) {
  if (!stake || stake->sign() <= 0 || p.RetrievalSlashBps == 0) return core::BigInt(0);
  const core::BigInt x = *stake * core::BigInt(p.RetrievalSlashBps) / core::BigInt(10000);
  const core::BigInt floor = MinServingStake(p);
  if (*stake <= floor) return core::BigInt(0);
  const core::BigInt headroom = *stake - floor;
  return x < headroom ? x : headroom;
}

// Acts on the stored run of bad windows. All reads and writes go through a branch, so an error at
// any step leaves ctx's store without a partial slash or suspension.
core::Status applyRetrievalPenalty(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                   int64_t now, const Params& p) {
  if (miner_id == 0) return core::Fail(ErrMinerRecordInvalid());
  std::unique_ptr<chain::ContextBranch> branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  ASSIGN_OR_RETURN(Found<Miner> found, GetMiner(k, bctx, miner_id));
  if (!found.found) return core::Fail(ErrMinerNotFound());
  Miner m = std::move(found.value);
  if (m.MinerID != miner_id) {
    return core::Fail(Wrapf(ErrInvalidRetrievalPenalty(), "miner key %d contains value ID %d",
                            {Dec(miner_id), Dec(m.MinerID)}));
  }
  if (m.Status != kMinerStatusActive) return {};
  ASSIGN_OR_RETURN(Found<RetrievalState> stored, GetRetrievalState(k, bctx, miner_id));
  RetrievalState r = stored.value;
  // A miner without a record has no bad windows and returns at the threshold test below, so this
  // fresh record is not stored.
  if (!stored.found) {
    r.SchemaVersion = 2;
    r.MinerID = miner_id;
  }
  const uint64_t b = r.RetrievalBadWindows;
  const uint64_t suspend_at = Or(p.RetrievalBadWindowsToSuspend, 3);
  const uint64_t slash_at = Or(p.RetrievalBadWindowsToSlash, 6);
  if (b < suspend_at && b < slash_at) return {};
  if (now < 0) {
    return core::Fail(Wrapf(ErrInvalidRetrievalPenalty(), "negative block time %d", {Dec(now)}));
  }
  if (p.RetrievalSlashBps > 10000) {
    return core::Fail(Wrapf(ErrInvalidRetrievalPenalty(), "retrieval slash bps %d",
                            {Dec(p.RetrievalSlashBps)}));
  }
  bool suspended = false;
  bool slash_step = false;
  core::BigInt slashed(0);
  // A suspension still running is not extended. Suspending leaves the run untouched, so a call
  // after the deadline with the run still at the threshold suspends again.
  if (b >= suspend_at && now >= r.RetrievalSuspendUntilUnix) {
    const int64_t interval = p.EpochIntervalSeconds;
    if (interval < 1) {
      return core::Fail(
          Wrapf(ErrInvalidRetrievalPenalty(), "epoch interval %d", {Dec(interval)}));
    }
    const int64_t epochs = static_cast<int64_t>(Or(p.RetrievalSuspendEpochs, 30));
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The division proves that interval * epochs fits before the second test multiplies them; that
    // test then proves the sum with now fits.
    if (interval > kMax / epochs || now > kMax - interval * epochs) {
      return core::Fail(Wrapf(ErrRetrievalPenaltyOverflow(),
                              "suspension deadline now=%d epochs=%d interval=%d",
                              {Dec(now), Dec(epochs), Dec(interval)}));
    }
    r.RetrievalSuspendUntilUnix = now + interval * epochs;
    suspended = true;
  }
  // With a slash rate of zero this step is skipped and the run is not reset.
  if (b >= slash_at && p.RetrievalSlashBps != 0) {
    slash_step = true;
    slashed = retrievalSlashAmount(m.Stake, p);
    // When nothing can be taken, the miner and the pools stay unwritten and the economics keeper
    // is not needed.
    if (slashed.sign() > 0) {
      m.Stake = *m.Stake - slashed;
      r.LastRetrievalSlashAtUnix = now;
      r.TotalRetrievalSlashed =
          (r.TotalRetrievalSlashed ? *r.TotalRetrievalSlashed : core::BigInt(0)) + slashed;
      ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
      ASSIGN_OR_RETURN(RewardPools pools, economics->GetRewardPools(bctx));
      pools.SlashedCompensation =
          (pools.SlashedCompensation ? *pools.SlashedCompensation : core::BigInt(0)) + slashed;
      RETURN_IF_ERROR(SetMiner(k, bctx, m));
      RETURN_IF_ERROR(economics->SetRewardPools(bctx, pools));
    }
    // The run restarts even if the slash came to zero, so a miner at the floor must build a full
    // run again before the next attempt.
    r.RetrievalBadWindows = 0;
  }
  if (suspended || slash_step) RETURN_IF_ERROR(SetRetrievalState(k, bctx, r));
  if (suspended) {
    bctx.EventManager().Emit(chain::Event{"ostrel.storage_retrieval_suspended", {}}
                                 .Add("miner_id", Dec(miner_id))
                                 .Add("until_unix", Dec(r.RetrievalSuspendUntilUnix)));
  }
  // m.Stake is already reduced here if a slash was taken, so the same text serves as the stake
  // after a slash or the untouched stake of a skipped one.
  const std::string stake_text = (m.Stake ? *m.Stake : core::BigInt(0)).str();
  if (slash_step && slashed.sign() > 0) {
    bctx.EventManager().Emit(chain::Event{"ostrel.storage_retrieval_slashed", {}}
                                 .Add("miner_id", Dec(miner_id))
                                 .Add("amount_wei", slashed.str())
                                 .Add("stake_after_wei", stake_text));
  } else if (slash_step) {
    bctx.EventManager().Emit(chain::Event{"ostrel.storage_retrieval_slash_skipped", {}}
                                 .Add("miner_id", Dec(miner_id))
                                 .Add("reason", "no_headroom_above_serving_floor")
                                 .Add("stake_wei", stake_text));
  }
  branch->Write();
  return {};
}

}  // namespace zelk::storage::keeper
