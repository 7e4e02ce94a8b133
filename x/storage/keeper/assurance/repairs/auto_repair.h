// Automatic repair: when a storage challenge expires unanswered and its miner has failed
// AutoRepairMinFailures times in a row, the challenged shard gets a pending repair task
// (reason proof_timeout) with a reward reserved from the epoch's mining budget, unless the
// intent is no longer live, the slot changed hands or content, or a live task exists.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

// Opening nothing is no error. Errors: the intent and task readers', bare "capacity counter
// overflow", the reservation's and the task writer's; a failure leaves no task, reservation or
// event ("ostrel.storage_repair_task_requested").
core::Status scheduleAutomaticRepair(const Keeper& k, chain::Context& ctx, const Challenge& c);

}  // namespace zelk::storage::keeper
