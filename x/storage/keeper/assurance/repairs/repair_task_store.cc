/*
 * Stores repair tasks, keeps their due and retention rows matched to the record, and runs the
 * sweeps that act on those rows. SetRepairTask compares the stored record with the new one to find
 * which index rows to remove, so a status or deadline change has to go through it. The sweeps
 * treat an index row as a hint: they load the record again and drop a row that no longer agrees
 * with it. A task that passes its repair deadline expires and gives back its reward, while one
 * that only loses its claim becomes pending and keeps the reward in reserve.
 */
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"

#include <limits>
#include <optional>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/repairs/repair_reward.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr int kDefaultSweepLimit = 64;

core::Error Invalid(std::string_view detail, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrRepairTaskInvalid(), detail, args);
}

// An unset amount prints as "0", so the event attribute is never blank.
std::string AmountText(const Amount& a) { return a ? a->str() : "0"; }

core::Status EmitTaskChange(const Keeper& k, chain::Context& ctx, std::string_view operation,
                            const RepairTask& t) {
  return emitDutyChange(k, ctx, operation, "repair", t.Reward, t.TaskID, t.IntentID,
                        t.AssigneeID);
}

}  // namespace

// Changes the copy in memory only; SetRepairTask must follow to store it and to move the due row.
// The zero leaf size also makes verifyRepairCompletion refuse the task until a new leaf is drawn.
void clearRepairClaim(RepairTask& t, uint8_t status) {
  t.Status = status;
  t.ClaimDeadlineUnix = 0;
  t.ProofLeafIndex = 0;
  t.ProofLeafSize = 0;
}

// 0 means the task gets no due row, so the sweep has nothing to find for it.
int64_t RepairDueTime(const RepairTask& t) {
  if (t.Status == kRepairStatusClaimed) return t.ClaimDeadlineUnix;
  if (t.Status == kRepairStatusOpen || t.Status == kRepairStatusPending) return t.DeadlineUnix;
  return 0;
}

std::string_view RepairReasonName(uint8_t reason) {
  switch (reason) {
    case kRepairReasonUnavailableMiner:
      return "unavailable_miner";
    case kRepairReasonMissingShard:
      return "missing_shard";
    case kRepairReasonProofTimeout:
      return "proof_timeout";
    default:
      return "unknown";
  }
}

core::Result<Found<RepairTask>> GetRepairTask(const Keeper& k, chain::Context& ctx,
                                              const Hash& task_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(RepairTaskKey(task_id)));
  if (!value) return Found<RepairTask>{};
  ASSIGN_OR_RETURN(RepairTask t, DecodeRepairTask(*value));
  // Guards against a record stored under another task's key, which would otherwise make a later
  // write update the wrong task's rows.
  if (t.TaskID != task_id) return core::Fail(Invalid("repair task key/value id mismatch"));
  return Found<RepairTask>{std::move(t), true};
}

// Works on its own copy: a retention time computed here reaches the stored record but not the
// caller's task.
core::Status SetRepairTask(const Keeper& k, chain::Context& ctx, RepairTask task) {
  if (AllZero(task.TaskID) || AllZero(task.IntentID)) {
    return core::Fail(Invalid("task and intent ids are required"));
  }
  ASSIGN_OR_RETURN(Found<RepairTask> old, GetRepairTask(k, ctx, task.TaskID));
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  const int64_t now = ctx.BlockTime();
  // A live task must not be pruned, so its retention time is reset. A finished task that already
  // has one keeps it, and writing it again does not extend its stay.
  if (RepairTaskLive(task.Status)) {
    task.RetainUntilUnix = 0;
  } else if (task.RetainUntilUnix == 0) {
    const int64_t keep = params.TerminalTaskRetentionSeconds;
    // Compared by subtraction because now + keep could itself overflow int64.
    if (keep > std::numeric_limits<int64_t>::max() - now) {
      return core::Fail(ErrCapacityOverflow());
    }
    task.RetainUntilUnix = now + keep;
  }
  // Encoded before the first store change, so a codec error leaves the record and both indexes as
  // they were.
  ASSIGN_OR_RETURN(core::Bytes value, EncodeRepairTask(task));
  auto st = k.store(ctx);
  const int64_t due = RepairDueTime(task);
  if (old.found) {
    const int64_t old_due = RepairDueTime(old.value);
    // The key contains the time, so a moved deadline needs its old row removed. A claim due at 500
    // that returns to pending with deadline 900 deletes the row at 500 and writes one at 900.
    if (old_due > 0 && old_due != due) {
      RETURN_IF_ERROR(st.Delete(RepairDueKey(old_due, task.TaskID)));
    }
    if (old.value.RetainUntilUnix > 0 && old.value.RetainUntilUnix != task.RetainUntilUnix) {
      RETURN_IF_ERROR(st.Delete(RepairRetentionKey(old.value.RetainUntilUnix, task.TaskID)));
    }
  }
  RETURN_IF_ERROR(st.Set(RepairTaskKey(task.TaskID), value));
  if (due > 0) {
    RETURN_IF_ERROR(st.Set(RepairDueKey(due, task.TaskID), core::Bytes{prefix::kMarker}));
  } else {
    // Reached when the new record has no due time, as when it is finished. A claimed task was
    // indexed by its claim deadline, so this also clears a row under the repair deadline.
    RETURN_IF_ERROR(st.Delete(RepairDueKey(task.DeadlineUnix, task.TaskID)));
  }
  if (task.RetainUntilUnix > 0) {
    RETURN_IF_ERROR(st.Set(RepairRetentionKey(task.RetainUntilUnix, task.TaskID),
                           core::Bytes{prefix::kMarker}));
  }
  return {};
}

core::Result<std::vector<TaskDeadlineEntry>> dueRepairEntries(const Keeper& k, chain::Context& ctx,
                                                              uint8_t kind, int64_t now,
                                                              int limit) {
  if (limit <= 0) limit = kDefaultSweepLimit;
  // The index kind is the second prefix byte, so one scan serves both the due and the retention
  // rows. The callback turns a malformed row into an error that shows its key in hex.
  return collectTaskEntries(
      k, ctx, core::Bytes{prefix::kRepairTasks, kind}, now, static_cast<size_t>(limit),
      [](DueRowFault fault, core::ByteView key) {
        const std::string hex = core::HexEncode(key);
        return fault == DueRowFault::kValue ? Invalid("malformed repair index marker %s", {hex})
                                            : Invalid("malformed repair task index %s", {hex});
      });
}

core::Result<uint32_t> SweepRepairTasks(const Keeper& k, chain::Context& ctx, int64_t now,
                                        uint32_t limit) {
  // The rows are collected before the loop starts, since the loop deletes and rewrites rows of the
  // same index.
  ASSIGN_OR_RETURN(std::vector<TaskDeadlineEntry> entries,
                   dueRepairEntries(k, ctx, prefix::kRepairDue, now, ClampLimit(limit)));
  uint32_t count = 0;
  for (const TaskDeadlineEntry& e : entries) {
    ASSIGN_OR_RETURN(Found<RepairTask> found, GetRepairTask(k, ctx, e.taskID));
    // The row is stale if the task is gone, finished or now due at another time. It is deleted and
    // not counted.
    if (!found.found || !RepairTaskLive(found.value.Status) ||
        RepairDueTime(found.value) != e.deadline) {
      RETURN_IF_ERROR(k.store(ctx).Delete(e.key));
      continue;
    }
    RepairTask t = std::move(found.value);
    // The repair deadline is tested first, so a claimed task past both deadlines expires instead
    // of reopening. The comparison is strict: a task with deadline 900 is still live at 900 and
    // expires at 901.
    if (t.DeadlineUnix > 0 && t.DeadlineUnix < now) {
      // The reward release and the status change go through one branch, and an error returns
      // before Write, so the reward cannot go back while the task stays live.
      auto branch = k.cacheContext(ctx);
      chain::Context& bctx = branch->Ctx();
      // Done once per task: the record keeps its Reward amount for the event and for later
      // reading, and only the expired status stops another release.
      RETURN_IF_ERROR(releaseRepairRewardReserve(k, bctx, t));
      clearRepairClaim(t, kRepairStatusExpired);
      RETURN_IF_ERROR(SetRepairTask(k, bctx, t));
      bctx.EventManager().Emit(chain::Event{"ostrel.storage_repair_task_expired", {}}
                                   .Add("task_id", core::HexEncode(t.TaskID))
                                   .Add("intent_id", core::HexEncode(t.IntentID))
                                   .Add("deadline_unix", Dec(t.DeadlineUnix))
                                   .Add("returned_reward_wei", AmountText(t.Reward)));
      RETURN_IF_ERROR(EmitTaskChange(k, bctx, "expireRepairTask", t));
      branch->Write();
      ++count;
    } else if (t.Status == kRepairStatusClaimed && t.ClaimDeadlineUnix > 0 &&
               t.ClaimDeadlineUnix < now) {
      // The reward stays in the reserve for the next claimant. AssigneeID survives the clearing,
      // so the event below can still name the miner whose claim lapsed.
      clearRepairClaim(t, kRepairStatusPending);
      RETURN_IF_ERROR(SetRepairTask(k, ctx, t));
      ctx.EventManager().Emit(chain::Event{"ostrel.storage_repair_task_reopened", {}}
                                  .Add("task_id", core::HexEncode(t.TaskID))
                                  .Add("previous_assignee_id", Dec(t.AssigneeID)));
      RETURN_IF_ERROR(EmitTaskChange(k, ctx, "reopenRepairTask", t));
      ++count;
    }
  }
  return count;
}

core::Result<uint32_t> SweepRetainedTasks(const Keeper& k, chain::Context& ctx, int64_t now,
                                          uint32_t limit) {
  ASSIGN_OR_RETURN(std::vector<TaskDeadlineEntry> entries,
                   dueRepairEntries(k, ctx, prefix::kRepairRetention, now, ClampLimit(limit)));
  uint32_t pruned = 0;
  auto st = k.store(ctx);
  for (const TaskDeadlineEntry& e : entries) {
    ASSIGN_OR_RETURN(Found<RepairTask> found, GetRepairTask(k, ctx, e.taskID));
    // The record goes only if it is finished and its own retention time matches the row; otherwise
    // just the row is removed below.
    if (found.found && !RepairTaskLive(found.value.Status) &&
        found.value.RetainUntilUnix == e.deadline) {
      RETURN_IF_ERROR(st.Delete(RepairTaskKey(e.taskID)));
      ctx.EventManager().Emit(chain::Event{"ostrel.storage_task_retention_pruned", {}}
                                  .Add("kind", "repair")
                                  .Add("task_id", core::HexEncode(e.taskID)));
      ++pruned;
    }
    RETURN_IF_ERROR(st.Delete(e.key));
  }
  // Signed, so a count above the limit gives a negative number and not a huge one. With limit 64
  // and 10 pruned, 54 remain for delete tasks. Stale rows removed above do not use up the limit.
  const int64_t left = static_cast<int64_t>(limit) - pruned;
  if (left >= 1) {
    ASSIGN_OR_RETURN(uint32_t deleted, sweepRetainedDeleteTasks(
                                           k, ctx, now, ClampLimit(static_cast<uint32_t>(left))));
    pruned += deleted;
  }
  return pruned;
}

// Accepts the names RepairReasonName prints for the three known codes. Empty text counts as a
// missing shard; "unknown" is refused.
core::Result<uint8_t> repairReason(std::string_view text) {
  if (text == "unavailable_miner") return kRepairReasonUnavailableMiner;
  if (text.empty() || text == "missing_shard") return kRepairReasonMissingShard;
  if (text == "proof_timeout") return kRepairReasonProofTimeout;
  return core::Fail(Invalid("unknown repair reason %q", {text}));
}

}  // namespace zelk::storage::keeper
