// Automatic repair: when a storage challenge expires unanswered and its miner has failed
// AutoRepairMinFailures times in a row, the challenged shard gets a pending repair task
// (reason proof_timeout) with a reward reserved from the epoch's mining budget, unless the
// intent is no longer live, the slot changed hands or content, or a live task exists. A request
// for the slot that nobody has claimed (open, without reward) does not count as one: the failure
// confirms the loss it reported, and the automatic task takes its place, so that a request never
// leaves a known lost shard waiting for someone to rebuild it unpaid. The repairs of an
// unresponsive holder (holder_repairs.h) open their tasks the same way, with the reason
// unavailable_miner.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

// The shard an automatic task is for, as its holder committed it.
struct AutomaticRepairSlot {
  Hash intent_id{};
  uint16_t segment = 0;
  uint8_t shard = 0;
  uint32_t miner_id = 0;
  Hash shard_hash{};
  uint64_t shard_size = 0;
};

enum class AutomaticRepairOutcome {
  kNone,      // nothing to open: the intent, the slot or a live task says so
  kOpened,    // a pending task was stored
  kUnfunded,  // with `require_reward`: the epoch's budget had nothing for it; nothing written
};

// Whether an automatic task replaces `existing`, the live or finished task of its slot: a
// finished one, or a request nobody has claimed.
bool automaticRepairReplaces(const RepairTask& existing);

// Opens the pending task of `slot` with `reason`. Errors: the intent and task readers', bare
// "capacity counter overflow", the reservation's and the task writer's; a failure, like
// kUnfunded, leaves no task, reservation or event ("ostrel.storage_repair_task_requested").
core::Result<AutomaticRepairOutcome> openAutomaticRepair(const Keeper& k, chain::Context& ctx,
                                                         const AutomaticRepairSlot& slot,
                                                         uint8_t reason, bool require_reward);

// Opening nothing is no error; the errors of openAutomaticRepair.
core::Status scheduleAutomaticRepair(const Keeper& k, chain::Context& ctx, const Challenge& c);

}  // namespace zelk::storage::keeper
