/*
 * Calls the weight functions one by one to expose their intermediate values, then asks
 * epochWeightForMiner for the verdict and the final weight, so no part of the formula is repeated
 * here. The retrieval score and bootstrap rate are each worked out once and passed on, which keeps
 * the shown parts consistent with the weight. A failing reader ends the call without a partial
 * view.
 */
#include "x/storage/keeper/money/emission/reward_view.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/emission/reward_weight.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/params/stake_capacity.h"

namespace zelk::storage::keeper {

core::Result<MinerRewardView> GetMinerRewardView(const Keeper& k, chain::Context& ctx,
                                                 uint32_t miner_id, int64_t now) {
  ASSIGN_OR_RETURN(Found<Miner> got, GetMiner(k, ctx, miner_id));
  if (!got.found) return core::Fail("miner not found");
  const Miner& m = got.value;
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  ASSIGN_OR_RETURN(Found<RetrievalState> rs, GetRetrievalState(k, ctx, miner_id));
  const RetrievalState& r = rs.value;
  const uint32_t q = retrievalQualityBps(r, now);
  ASSIGN_OR_RETURN(QualityScores scores, qualityScores(k, ctx, q, now, m));
  ASSIGN_OR_RETURN(uint64_t data_mult,
                   qualityMultiplierBps(k, ctx, static_cast<uint32_t>(scores.retrieval), now, m, p));
  ASSIGN_OR_RETURN(uint64_t boot_mult, bootstrapQualityMultiplierBps(k, ctx, now, m, p));
  ASSIGN_OR_RETURN(RewardWeight rw, minerRewardWeightBytes(m, p));
  ASSIGN_OR_RETURN(uint32_t boot_rate, bootstrapRateBps(k, ctx, p));
  core::BigInt boot(0);
  // Follows epochWeightForMiner, which ignores bootstrap bytes at rate 0. BootBytes is then 0 even
  // if the miner has spare covered capacity.
  if (boot_rate != 0) {
    ASSIGN_OR_RETURN(boot, bootstrapBytes(m, p));
  }
  ASSIGN_OR_RETURN(EpochWeightResult w,
                   epochWeightForMiner(k, ctx, boot_rate, static_cast<uint32_t>(scores.retrieval),
                                       now, m, p));
  MinerRewardView v;
  v.MinerID = miner_id;
  v.Active = m.Status == kMinerStatusActive;
  v.ProofReady = minerRewardProofReady(m, p);
  v.Routable = minerRoutable(m);
  v.Eligible = w.eligible;
  // The parts are filled in for ineligible miners as well, so an inactive miner can show effective
  // bytes next to a weight of 0.
  v.EffectiveBytes = rw.weight;
  v.BootBytes = boot;
  v.BootRateBps = boot_rate;
  v.ProofBps = scores.proof;
  v.AvailabilityBps = scores.availability;
  v.RetrievalBps = scores.retrieval;
  v.QualityDataBps = data_mult;
  v.QualityBootBps = boot_mult;
  v.Weight = w.eligible ? *w.row.Weight : core::BigInt(0);
  v.RetrievalJudgeEpoch = r.RetrievalJudgeEpoch;
  v.RetrievalWindowAssigned = r.RetrievalWindowAssigned;
  v.RetrievalWindowMissed = r.RetrievalWindowMissed;
  v.RetrievalJudgedWindows = r.RetrievalJudgedWindows;
  v.RetrievalBadWindows = r.RetrievalBadWindows;
  // Not adjusted for suspension, unlike RetrievalBps: a suspended miner with a stored quality of
  // 9000 shows 9000 here and 0 there.
  v.RetrievalQualityBps = r.RetrievalQualityBps;
  v.RetrievalSuspendUntilUnix = r.RetrievalSuspendUntilUnix;
  return v;
}

}  // namespace zelk::storage::keeper
