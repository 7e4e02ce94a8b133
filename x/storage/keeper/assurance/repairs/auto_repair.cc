/*
 * Opens the pending repair task of a slot whose holder has failed, either from an expired
 * challenge through scheduleAutomaticRepair or through a direct call of openAutomaticRepair. The
 * stored intent, receipt and shard reference are first compared with what the caller saw, and a
 * mismatch ends quietly in kNone. Reward reservation, task, unpaid mark and event then go onto one
 * cached branch, which is written only after the last of them has succeeded.
 */
#include "x/storage/keeper/assurance/repairs/auto_repair.h"

#include <limits>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/repairs/repair_reward.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/unpaid_repairs.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage::keeper {

// The new task is stored under the same id as the old one, so this decides whether the old record
// may be overwritten. An open task stays as soon as it has an assignee or a positive reward.
bool automaticRepairReplaces(const RepairTask& existing) {
  if (!RepairTaskLive(existing.Status)) return true;
  return existing.Status == kRepairStatusOpen && existing.AssigneeID == 0 &&
         AmountOrZero(existing.Reward) <= 0;
}

core::Result<AutomaticRepairOutcome> openAutomaticRepair(const Keeper& k, chain::Context& ctx,
                                                         const AutomaticRepairSlot& s,
                                                         uint8_t reason, bool require_reward) {
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, s.intent_id));
  if (!intent.found || !repairIntentLive(intent.value, now)) return AutomaticRepairOutcome::kNone;
  const uint16_t slot = static_cast<uint16_t>(s.segment * core::kShardsPerSegment + s.shard);
  // A failed read of the receipt or of the shard reference ends in kNone like a missing record,
  // while errors of the intent and task reads are returned.
  auto receipt = GetReceipt(k, ctx, s.intent_id, slot);
  if (!receipt || !receipt->found || receipt->value.MinerID != s.miner_id ||
      receipt->value.ShardHash != s.shard_hash) {
    return AutomaticRepairOutcome::kNone;
  }
  auto ref = GetShardRef(k, ctx, s.miner_id, s.intent_id, s.shard_hash);
  if (!ref || !ref->found || ref->value.TotalRefs == 0 || ref->value.ShardSize != s.shard_size) {
    return AutomaticRepairOutcome::kNone;
  }
  const Hash task_id = RepairTaskID(s.intent_id, s.segment, s.shard);
  ASSIGN_OR_RETURN(Found<RepairTask> existing, GetRepairTask(k, ctx, task_id));
  if (existing.found && !automaticRepairReplaces(existing.value)) {
    return AutomaticRepairOutcome::kNone;
  }
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  // Compared by subtraction, because adding first could overflow the signed time.
  if (now > std::numeric_limits<int64_t>::max() - params.RepairDeadlineSeconds) {
    return core::Fail(ErrCapacityOverflow());
  }
  // A return before Write() discards the branch, so no reservation outlives a task that was not
  // stored.
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  RepairTask t;
  t.SchemaVersion = 2;
  t.TaskID = task_id;
  t.IntentID = s.intent_id;
  t.SegmentIndex = s.segment;
  t.ShardIndex = s.shard;
  t.ShardHash = s.shard_hash;
  t.ShardSize = s.shard_size;
  t.Reason = reason;
  t.Status = kRepairStatusPending;
  t.CreatedAtUnix = now;
  t.DeadlineUnix = now + params.RepairDeadlineSeconds;
  t.ProofLeafSize = intent.value.LeafSize;
  // Settles t.Reward, so it must run before `funded` is read and before the task is stored.
  RETURN_IF_ERROR(reserveAutomaticRepairReward(k, bctx, t));
  const bool funded = t.Reward && t.Reward->sign() > 0;
  if (require_reward && !funded) return AutomaticRepairOutcome::kUnfunded;
  RETURN_IF_ERROR(SetRepairTask(k, bctx, t));
  if (!funded) RETURN_IF_ERROR(markUnpaidRepair(k, bctx, t.TaskID));
  bctx.EventManager().Emit(chain::Event{"ostrel.storage_repair_task_requested", {}}
                               .Add("task_id", core::HexEncode(t.TaskID))
                               .Add("intent_id", core::HexEncode(t.IntentID))
                               .Add("reason", std::string(RepairReasonName(reason)))
                               .Add("reward_wei", funded ? t.Reward->str() : "0"));
  branch->Write();
  return AutomaticRepairOutcome::kOpened;
}

core::Status scheduleAutomaticRepair(const Keeper& k, chain::Context& ctx, const Challenge& c) {
  const AutomaticRepairSlot slot{c.IntentID,  c.SegmentIndex, c.ShardIndex,
                                 c.MinerID,   c.ShardHash,    c.ShardSize};
  // With require_reward false the task is stored even when nothing could be reserved, and is then
  // marked unpaid. That leaves kNone and kOpened as outcomes, and neither matters to the caller.
  ASSIGN_OR_RETURN(AutomaticRepairOutcome outcome,
                   openAutomaticRepair(k, ctx, slot, kRepairReasonProofTimeout, false));
  (void)outcome;
  return {};
}

}  // namespace zelk::storage::keeper
