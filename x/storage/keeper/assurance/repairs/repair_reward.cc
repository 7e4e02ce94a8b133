/*
 * Moves an automatic repair's reward between the epoch mining budget, the pending repair reserve
 * and the emission storage pool. Reserving takes the amount from the budget and records it in the
 * task; consuming or releasing later takes that same recorded amount out of the reserve. Neither
 * of these changes the task, so the caller must move it to a finished status to keep the reward
 * from being taken twice.
 */
#include "x/storage/keeper/assurance/repairs/repair_reward.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

core::Error ReserveUnderflow() {
  return Wrapf(ErrEconomicsUnavailable(), "repair reward reserve underflow");
}

}  // namespace

core::Status reserveAutomaticRepairReward(const Keeper& k, chain::Context& ctx, RepairTask& task) {
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  ASSIGN_OR_RETURN(EpochMiningBudget budget, economics->GetEpochMiningBudget(ctx));
  const core::BigInt remaining = AmountOrZero(budget.Remaining);
  core::BigInt reward = params.RepairReward ? *params.RepairReward : core::BigInt(0);
  if (params.RepairRewardBudgetBps > 0) {
    // Multiplies before dividing, so only the final result is rounded down: 1000000 remaining at
    // 500 basis points caps the reward at 50000. A setting of 0 means no cap.
    const core::BigInt cap = remaining * core::BigInt(params.RepairRewardBudgetBps) /
                             core::BigInt(10000);
    if (cap < reward) reward = cap;
  }
  // Cleared before the early return, so a task that gets no reward cannot keep old values. They
  // are set again only after both writes succeed.
  task.Reward = core::BigInt(0);
  task.EpochID.clear();
  // The comparison with `remaining` matters when there is no cap, or one above 10000 basis points.
  if (reward <= 0 || remaining < reward || budget.EpochId.empty()) return {};
  ASSIGN_OR_RETURN(RewardPools pools, economics->GetRewardPools(ctx));
  pools.PendingRepairRewards = AmountOrZero(pools.PendingRepairRewards) + reward;
  RETURN_IF_ERROR(economics->SetRewardPools(ctx, pools));
  budget.Remaining = remaining - reward;
  RETURN_IF_ERROR(economics->SetEpochMiningBudget(ctx, budget));
  task.Reward = reward;
  task.EpochID = budget.EpochId;
  return {};
}

namespace {

// Takes a positive reward out of the reserve; `to_emission` also adds it to the emission
// storage pool, which is written first.
core::Status takeFromReserve(const Keeper& k, chain::Context& ctx, const RepairTask& task,
                             bool to_emission) {
  const core::BigInt reward = AmountOrZero(task.Reward);
  // A task without a reward finishes even when no economics adapter is present.
  if (reward <= 0) return {};
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(RewardPools pools, economics->GetRewardPools(ctx));
  const core::BigInt reserve = AmountOrZero(pools.PendingRepairRewards);
  // Checked before subtracting, so the reserve never goes negative.
  if (reserve < reward) return core::Fail(ReserveUnderflow());
  pools.PendingRepairRewards = reserve - reward;
  if (to_emission) {
    ASSIGN_OR_RETURN(EmissionPools emission, economics->GetEmissionPools(ctx));
    emission.StoragePoolRemaining = AmountOrZero(emission.StoragePoolRemaining) + reward;
    RETURN_IF_ERROR(economics->SetEmissionPools(ctx, emission));
  }
  return economics->SetRewardPools(ctx, pools);
}

}  // namespace

core::Status consumeRepairRewardReserve(const Keeper& k, chain::Context& ctx,
                                        const RepairTask& task) {
  // Only lowers the reserve; crediting the miner is not done here.
  return takeFromReserve(k, ctx, task, false);
}

core::Status releaseRepairRewardReserve(const Keeper& k, chain::Context& ctx,
                                        const RepairTask& task) {
  return takeFromReserve(k, ctx, task, true);
}

}  // namespace zelk::storage::keeper
