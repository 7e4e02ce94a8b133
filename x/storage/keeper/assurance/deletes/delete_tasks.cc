/*
 * Opens delete tasks and records their completion by the miner. ensureDeleteTask looks up the
 * obligation's latest generation, keeps a pending task that still stands, and otherwise stores a
 * new task under the slot's next number. completeDeleteUncached checks the signer, status,
 * deadline and the slot's present receipt before it changes the task. The two sides meet in the
 * generation entries: a newer number for the same miner lets an older task complete although that
 * miner holds the slot's receipt again.
 */
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"

#include <limits>
#include <optional>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {

namespace {

// InvalidTask is for malformed input or stored data that disagrees; State is for a request that
// the task's present condition does not allow.
core::Error InvalidTask(std::string_view detail) { return Wrapf(ErrDeleteTaskInvalid(), detail); }
core::Error State(std::string_view detail) { return Wrapf(ErrDeleteTaskState(), detail); }

// Fills in just the identity. The id is computed last because it depends on the fields set before
// it, so the same arguments lead back to the same stored task.
DeleteTask TaskOf(const Hash& intent_id, uint16_t slot, const Receipt& receipt, uint8_t reason,
                  uint64_t generation) {
  DeleteTask t;
  t.SchemaVersion = 2;
  t.IntentID = intent_id;
  t.MinerID = receipt.MinerID;
  t.SegmentIndex = static_cast<uint16_t>(slot / core::kShardsPerSegment);
  t.ShardIndex = static_cast<uint8_t>(slot % core::kShardsPerSegment);
  t.Generation = generation;
  t.ShardHash = receipt.ShardHash;
  t.Reason = reason;
  t.TaskID = DeleteTaskIDOf(t);
  return t;
}

// `deleted` is 1 for the call that completes the task and 0 for a repeated one; both are accepted.
MsgCompleteDeleteResponse Answer(const DeleteTask& t, uint32_t deleted) {
  MsgCompleteDeleteResponse r;
  r.Accepted = true;
  r.TaskId = core::Bytes(t.TaskID.begin(), t.TaskID.end());
  r.IntentId = core::Bytes(t.IntentID.begin(), t.IntentID.end());
  r.DeletedReceiptCount = deleted;
  r.Status = "completed";
  r.MinerId = t.MinerID;
  return r;
}

}  // namespace

core::Status ensureDeleteTask(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              uint16_t slot, const Receipt& receipt, const ShardRef& ref,
                              uint8_t reason, const core::Bytes& shard_cid) {
  if (slot >= 900 || ref.ShardSize == 0 || ref.TotalRefs == 0 || shard_cid.size() > 512 ||
      (reason != kDeleteReasonIntentPurge && reason != kDeleteReasonMinerDrain)) {
    return core::Fail(InvalidTask("invalid delete task input"));
  }
  // Generation 1 is only a filler here: the latest key and the counter key do not contain the
  // generation.
  const DeleteTask identity = TaskOf(intent_id, slot, receipt, reason, 1);
  ASSIGN_OR_RETURN(DeleteGenerationState gen,
                   loadDeleteGenerationState(k, ctx, DeleteTaskLatestKey(identity),
                                             DeleteSlotCounterKey(intent_id, slot)));
  if (gen.has_latest) {
    // The latest number completes the identity, which gives the task's id without a search.
    const DeleteTask current = TaskOf(intent_id, slot, receipt, reason, gen.latest);
    ASSIGN_OR_RETURN(Found<DeleteTask> stored, GetDeleteTask(k, ctx, current.TaskID));
    if (stored.found && stored.value.Status == kDeleteStatusPending) {
      // The pending task stands if the slot is empty or held by another miner. If the same miner
      // holds it, the code goes on to a new generation: with task 3 pending and the counter at 4,
      // the new task gets 5.
      ASSIGN_OR_RETURN(Found<Receipt> now_held, GetReceipt(k, ctx, intent_id, slot));
      if (!now_held.found) return {};
      if (now_held.value.ShardHash != stored.value.ShardHash) {
        return core::Fail(InvalidTask("slot shard identity changed"));
      }
      if (now_held.value.MinerID != stored.value.MinerID) return {};
    }
  } else if (gen.counter > 0) {
    const DeleteTask at_counter = TaskOf(intent_id, slot, receipt, reason, gen.counter);
    ASSIGN_OR_RETURN(Found<DeleteTask> stored, GetDeleteTask(k, ctx, at_counter.TaskID));
    if (stored.found) return core::Fail(InvalidTask("known delete generation has no latest index"));
  }
  // One more would wrap to 0, which is not a valid generation.
  if (gen.counter == std::numeric_limits<uint64_t>::max()) {
    return core::Fail(ErrCounterExhausted());
  }
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  const int64_t now = ctx.BlockTime();
  if (now > std::numeric_limits<int64_t>::max() - params.DeleteTaskWindowSeconds) {
    return core::Fail(ErrCapacityOverflow());
  }
  // Numbered from the slot's counter, not from the obligation's latest: latest 3 and counter 5
  // give 6.
  DeleteTask t = TaskOf(intent_id, slot, receipt, reason, gen.counter + 1);
  t.ShardCID.assign(shard_cid.begin(), shard_cid.end());
  t.Status = kDeleteStatusPending;
  t.CreatedAtUnix = now;
  t.DeadlineUnix = now + params.DeleteTaskWindowSeconds;
  // SetDeleteTask would overwrite an existing record, for instance one that outlived
  // clearDeleteGenerationState.
  ASSIGN_OR_RETURN(Found<DeleteTask> taken, GetDeleteTask(k, ctx, t.TaskID));
  if (taken.found) return core::Fail(InvalidTask("allocated delete generation already exists"));
  // Both writes belong together: with the record alone stored, a later allocation for this
  // obligation would pick the same number and fail as already existing.
  RETURN_IF_ERROR(SetDeleteTask(k, ctx, t));
  return writeDeleteTaskGeneration(k, ctx, t);
}

// All checks come before SetDeleteTask, the only store change, which matters for CompleteDeleteEVM
// because it has no branch to discard.
core::Result<MsgCompleteDeleteResponse> completeDeleteUncached(const Keeper& k,
                                                               chain::Context& ctx,
                                                               const MsgCompleteDelete* msg) {
  if (msg == nullptr) return core::Fail(InvalidTask("nil delete completion"));
  auto id = taskHash(msg->TaskId);
  if (!id) return core::Fail(Wrapf(ErrDeleteTaskInvalid(), "%s", {id.error().Text()}));
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg->Signer));
  auto found = GetDeleteTask(k, ctx, *id);
  if (!found || !found->found) return core::Fail(State("delete task not found"));
  DeleteTask t = std::move(found->value);
  auto miner = GetMiner(k, ctx, t.MinerID);
  // Compared with the address the miner has now, since the task holds only the miner's id.
  if (!miner || !miner->found || miner->value.Address != signer.address) {
    return core::Fail(State("signer is not task miner"));
  }
  // Tested before the terminal check so that a miner can repeat its report, and after the signer
  // check so that others get no such answer.
  if (t.Status == kDeleteStatusCompleted) return Answer(t, 0);
  if (t.Status != kDeleteStatusPending) return core::Fail(State("task is terminal"));
  const int64_t now = ctx.BlockTime();
  // The deadline second itself is still in time: with deadline 1000, block time 1000 passes and
  // 1001 fails. A deadline below 1 sets no limit.
  if (t.DeadlineUnix >= 1 && t.DeadlineUnix < now) {
    return core::Fail(State("delete deadline passed"));
  }
  const uint16_t slot =
      static_cast<uint16_t>(t.SegmentIndex * core::kShardsPerSegment + t.ShardIndex);
  ASSIGN_OR_RETURN(Found<Receipt> held, GetReceipt(k, ctx, t.IntentID, slot));
  // An empty slot needs no further check, so the task can complete.
  if (held.found) {
    if (held.value.ShardHash != t.ShardHash) {
      return core::Fail(InvalidTask("slot shard identity changed"));
    }
    // For a purge, a receipt left in the slot blocks completion whichever miner holds it.
    if (t.Reason == kDeleteReasonIntentPurge) {
      return core::Fail(State("receipt is still linked to the deleting miner"));
    }
    // For a drain, a receipt of another miner is the expected outcome. If the task's own miner
    // holds it, the generations decide: with latest 5, task 3 may complete, task 5 may not, and
    // task 6 is an error.
    if (held.value.MinerID == t.MinerID) {
      ASSIGN_OR_RETURN(uint64_t latest, latestDeleteGeneration(k, ctx, t));
      if (latest == t.Generation) {
        return core::Fail(State("receipt is still linked to the current delete generation"));
      }
      if (t.Generation > latest) {
        return core::Fail(InvalidTask("delete generation is ahead of latest index"));
      }
    }
  }
  t.Status = kDeleteStatusCompleted;
  t.CompletedAtUnix = now;
  // Also removes the due row and sets the retention time, so neither is done here.
  RETURN_IF_ERROR(SetDeleteTask(k, ctx, t));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_delete_task_completed", {}}
                              .Add("task_id", core::HexEncode(t.TaskID))
                              .Add("intent_id", core::HexEncode(t.IntentID))
                              .Add("miner_id", Dec(t.MinerID))
                              .Add("deleted_receipt_count", "1"));
  return Answer(t, 1);
}

core::Result<MsgCompleteDeleteResponse> CompleteDelete(const Keeper& k, chain::Context& ctx,
                                                       const MsgCompleteDelete& msg) {
  auto branch = k.cacheContext(ctx);
  // A failure returns from this line, before Write, and the branch's changes are dropped.
  ASSIGN_OR_RETURN(MsgCompleteDeleteResponse r, completeDeleteUncached(k, branch->Ctx(), &msg));
  branch->Write();
  return r;
}

core::Result<MsgCompleteDeleteResponse> CompleteDeleteEVM(const Keeper& k, chain::Context& ctx,
                                                          const MsgCompleteDelete& msg) {
  // Checked first, before the message is looked at, because the body works directly on the
  // caller's state.
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  return completeDeleteUncached(k, ctx, &msg);
}

}  // namespace zelk::storage::keeper
