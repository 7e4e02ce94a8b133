// The move of one committed slot from its holder (the old holder) to a new holder, as a repair
// completes it: buildRepairProjection reads every record the move touches, checks that they
// agree with each other, with the task and with the segment's diversity rules, and gives the
// plan without writing; commitRepairProjection writes the plan back and opens a delete task
// for the replaced copy. A claim runs the build alone as a dry run.
//
// Refusals wrap the keeper's plain errors: the task and intent ("repair task is invalid",
// "repair task state does not allow this operation"), the new holder ("miner record is
// invalid", "miner state does not allow this operation", "miner capacity is insufficient"),
// and stored state that contradicts itself ("active index invariant is broken", "capacity
// counter overflow").
#pragma once

#include <cstdint>
#include <map>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/records/state_segment.h"

namespace zelk::storage::keeper {

struct repairProjection {
  Intent intent;
  SegmentState segment;
  CommitSummary summary;
  Receipt oldReceipt;
  Receipt newReceipt;
  Miner oldMiner;
  Miner newMiner;
  MinerIntentAggregate oldAggregate;
  MinerIntentAggregate newAggregate;
  ShardRef oldRef;
  ShardRef newRef;
  PendingActivation oldPending;
  PendingActivation newPending;
  bool oldActive = false;
  bool newActive = false;
  uint64_t oldSequence = 0;
  uint64_t newSequence = 0;
  bool hasOldRef = false;
  bool hasNewRef = false;
  bool hasOldPending = false;
  bool diversityBefore = false;
  bool diversityAfter = false;
  uint16_t distinctMiners = 0;
  Hash root{};
};

core::Result<repairProjection> buildRepairProjection(const Keeper& k, chain::Context& ctx,
                                                     uint32_t new_holder, int64_t now,
                                                     const RepairTask& task,
                                                     const Hash& evidence);
// Writes into `ctx` directly; a failure after the first write leaves the earlier writes for
// the caller's branch to drop.
core::Status commitRepairProjection(const Keeper& k, chain::Context& ctx, const RepairTask& task,
                                    repairProjection p);

// Whether one of the miner's forward active rows of the intent (found through their by-intent
// companion rows) names the intent's slot. "%w: malformed forward active index" (over "active
// index invariant is broken").
core::Result<bool> noForwardRepairRow(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                      const Hash& intent_id, uint16_t slot);
// The intent's miners with committed receipts, each stored aggregate replaced by its override.
core::Result<uint16_t> repairDistinctMiners(
    const Keeper& k, chain::Context& ctx, const Hash& intent_id,
    const std::map<uint32_t, MinerIntentAggregate>& overrides);

}  // namespace zelk::storage::keeper
