// The repair reward reserve (RewardPools.PendingRepairRewards): an automatic repair task's
// reward leaves the epoch mining budget when the task opens, and leaves the reserve once,
// to the repairing miner on completion or to the emission storage pool on expiry.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_repair_task.h"

namespace zelk::storage::keeper {

// Sets the task's Reward and EpochID: RepairReward, capped at RepairRewardBudgetBps of the
// epoch's Remaining, when the budget has an epoch and covers it (then moved into the
// reserve); else zero and empty, writing nothing.
core::Status reserveAutomaticRepairReward(const Keeper& k, chain::Context& ctx, RepairTask& task);
// Takes a positive Reward out of the reserve. "storage economics adapter is unavailable:
// repair reward reserve underflow" when the reserve is smaller.
core::Status consumeRepairRewardReserve(const Keeper& k, chain::Context& ctx,
                                        const RepairTask& task);
// Moves a positive Reward from the reserve to the emission storage pool; the same underflow.
core::Status releaseRepairRewardReserve(const Keeper& k, chain::Context& ctx,
                                        const RepairTask& task);

}  // namespace zelk::storage::keeper
