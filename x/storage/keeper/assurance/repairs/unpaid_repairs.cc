/*
 * Lists automatic repair tasks that have no reward and pays them as the budget allows. Each row
 * holds only a task id in its key, so the task is read again when its row is met and its current
 * state decides what happens. The row goes once the task is paid, gone or no longer eligible, and
 * stays when the budget gave nothing.
 */
#include "x/storage/keeper/assurance/repairs/unpaid_repairs.h"

#include <algorithm>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/repairs/repair_reward.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Status markUnpaidRepair(const Keeper& k, chain::Context& ctx, const Hash& task_id) {
  return k.store(ctx).Set(UnpaidRepairKey(task_id), core::Bytes{prefix::kMarker});
}

core::Result<AutomaticRepairOutcome> fundUnpaidRepairTask(const Keeper& k, chain::Context& ctx,
                                                          RepairTask t) {
  if (t.Status != kRepairStatusPending || t.AssigneeID != 0 || AmountOrZero(t.Reward) > 0) {
    return AutomaticRepairOutcome::kNone;
  }
  // The reservation and the task with its new reward land together or not at all: returning before
  // Write, on an error or when the reward is still zero, drops whatever the reservation wrote on
  // the branch.
  auto branch = k.cacheContext(ctx);
  RETURN_IF_ERROR(reserveAutomaticRepairReward(k, branch->Ctx(), t));
  if (AmountOrZero(t.Reward) <= 0) return AutomaticRepairOutcome::kUnfunded;
  RETURN_IF_ERROR(SetRepairTask(k, branch->Ctx(), t));
  branch->Write();
  return AutomaticRepairOutcome::kOpened;
}

core::Result<uint32_t> AdvanceUnpaidRepairs(const Keeper& k, chain::Context& ctx,
                                            uint32_t limit) {
  ASSIGN_OR_RETURN(std::vector<PrefixRow> rows, FirstPrefixRows(k, ctx, UnpaidRepairPrefix(), limit));
  uint32_t funded = 0;
  auto st = k.store(ctx);
  for (const PrefixRow& row : rows) {
    // The copy below relies on this length, since it takes everything after the two prefix bytes
    // into a fixed-size hash.
    if (row.key.size() != kUnpaidRepairKeyLen) {
      return core::Fail(Errorf("malformed unpaid repair row %s", {core::HexEncode(row.key)}));
    }
    Hash task_id{};
    std::copy(row.key.begin() + 2, row.key.end(), task_id.begin());
    ASSIGN_OR_RETURN(Found<RepairTask> task, GetRepairTask(k, ctx, task_id));
    if (task.found) {
      ASSIGN_OR_RETURN(AutomaticRepairOutcome outcome, fundUnpaidRepairTask(k, ctx, task.value));
      // Breaking before the Delete keeps this row, so the task is met again on a later call.
      if (outcome == AutomaticRepairOutcome::kUnfunded) break;  // nothing left this block
      if (outcome == AutomaticRepairOutcome::kOpened) ++funded;
    }
    RETURN_IF_ERROR(st.Delete(row.key));
  }
  return funded;
}

}  // namespace zelk::storage::keeper
