#include "x/storage/keeper/assurance/repairs/auto_repair.h"

#include <limits>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/repairs/repair_reward.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"

namespace zelk::storage::keeper {

core::Status scheduleAutomaticRepair(const Keeper& k, chain::Context& ctx, const Challenge& c) {
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, c.IntentID));
  if (!intent.found || !repairIntentLive(intent.value, now)) return {};
  const uint16_t slot =
      static_cast<uint16_t>(c.SegmentIndex * core::kShardsPerSegment + c.ShardIndex);
  auto receipt = GetReceipt(k, ctx, c.IntentID, slot);
  if (!receipt || !receipt->found || receipt->value.MinerID != c.MinerID ||
      receipt->value.ShardHash != c.ShardHash) {
    return {};
  }
  auto ref = GetShardRef(k, ctx, c.MinerID, c.IntentID, c.ShardHash);
  if (!ref || !ref->found || ref->value.TotalRefs == 0 || ref->value.ShardSize != c.ShardSize) {
    return {};
  }
  const Hash task_id = RepairTaskID(c.IntentID, c.SegmentIndex, c.ShardIndex);
  ASSIGN_OR_RETURN(Found<RepairTask> existing, GetRepairTask(k, ctx, task_id));
  if (existing.found && RepairTaskLive(existing.value.Status)) return {};
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  if (now > std::numeric_limits<int64_t>::max() - params.RepairDeadlineSeconds) {
    return core::Fail(ErrCapacityOverflow());
  }
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  RepairTask t;
  t.SchemaVersion = 2;
  t.TaskID = task_id;
  t.IntentID = c.IntentID;
  t.SegmentIndex = c.SegmentIndex;
  t.ShardIndex = c.ShardIndex;
  t.ShardHash = c.ShardHash;
  t.ShardSize = c.ShardSize;
  t.Reason = kRepairReasonProofTimeout;
  t.Status = kRepairStatusPending;
  t.CreatedAtUnix = now;
  t.DeadlineUnix = now + params.RepairDeadlineSeconds;
  t.ProofLeafSize = intent.value.LeafSize;
  RETURN_IF_ERROR(reserveAutomaticRepairReward(k, bctx, t));
  RETURN_IF_ERROR(SetRepairTask(k, bctx, t));
  bctx.EventManager().Emit(chain::Event{"ostrel.storage_repair_task_requested", {}}
                               .Add("task_id", core::HexEncode(t.TaskID))
                               .Add("intent_id", core::HexEncode(t.IntentID))
                               .Add("reason", "proof_timeout")
                               .Add("reward_wei", t.Reward ? t.Reward->str() : "0"));
  branch->Write();
  return {};
}

}  // namespace zelk::storage::keeper
