// The automatic repair tasks that opened without a reward. A proof's failure opens its shard's
// task whether or not the epoch's mining budget has anything for it (in an epoch's first blocks
// nothing is left until its distribution has run), and miners leave a task without a reward: such
// a task would wait, its shard unrepaired, until its deadline. Each one is listed when it opens
//
//   0x91 0x06 | task id  ->  0x01
//
// and the end of every block funds the listed tasks in id order, a bounded number a block, as
// the budget has it; a task no longer pending, claimed, or paid meanwhile (the walk of an
// unresponsive holder funds its own) leaves the list when the walk meets it.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/assurance/repairs/auto_repair.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_repair_task.h"

namespace zelk::storage::keeper {

// Listed rows met a block.
inline constexpr uint32_t kUnpaidRepairsPerBlock = 64;

// Lists the task as waiting for its reward; the store's errors.
core::Status markUnpaidRepair(const Keeper& k, chain::Context& ctx, const Hash& task_id);

// Gives a pending, unclaimed automatic task without a reward one when the budget has it:
// kOpened when it now has one, kUnfunded when the budget has nothing, kNone for any other task;
// the reservation's and the task writer's errors, nothing written on one.
core::Result<AutomaticRepairOutcome> fundUnpaidRepairTask(const Keeper& k, chain::Context& ctx,
                                                          RepairTask t);

// Meets at most `limit` listed tasks, funding them until the budget has nothing left, and gives
// how many were funded. Errors: "malformed unpaid repair row %x" (the key) and those of the
// task reader and of fundUnpaidRepairTask.
core::Result<uint32_t> AdvanceUnpaidRepairs(const Keeper& k, chain::Context& ctx, uint32_t limit);

}  // namespace zelk::storage::keeper
