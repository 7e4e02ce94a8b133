/*
 * Tests a task id and signer against the stored tasks, miners, intents and receipts and answers
 * yes or no. Each check resolves the caller first and then the task, and a required condition that
 * fails or cannot be read ends it with no. Deadlines are compared with the block time, so the
 * answer can change between blocks while the stored state does not. Nothing is written or
 * reserved, so two signers may both get a yes for the same claim.
 */
#include "x/storage/keeper/assurance/duty_quotas/maintenance_precheck.h"

#include <optional>

#include "platform/core/shard_geometry.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {

namespace {

struct Caller {
  Hash task_id{};
  Address address{};
};

// The task id and the signer's address, when both are usable.
std::optional<Caller> exemptCaller(const core::Bytes& task_id, std::string_view signer) {
  auto id = taskHash(task_id);
  auto address = minerSignerAddress(signer);
  if (!id || !address) return std::nullopt;
  return Caller{*id, address->address};
}

// The receipt of the task's slot, when it can be read; found false when there is none.
std::optional<Found<Receipt>> SlotReceipt(const Keeper& k, chain::Context& ctx,
                                          const Hash& intent_id, uint16_t segment, uint8_t shard) {
  // Receipts are keyed by one running slot number over all segments, so segment 0, shard 1 is slot
  // 1.
  auto r = GetReceipt(k, ctx, intent_id,
                      static_cast<uint16_t>(segment * core::kShardsPerSegment + shard));
  // A failed read must stay distinct from a missing receipt: delete completion answers no to the
  // first and yes to the second.
  if (!r) return std::nullopt;
  return *r;
}

// Fills out only when the answer is true; callers must not use it otherwise.
bool LiveIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id, int64_t now,
                Intent* out = nullptr) {
  auto intent = GetIntent(k, ctx, intent_id);
  if (!intent || !intent->found || !repairIntentLive(intent->value, now)) return false;
  if (out != nullptr) *out = intent->value;
  return true;
}

bool SignerIsMiner(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                   const Address& address) {
  auto miner = GetMiner(k, ctx, miner_id);
  return miner && miner->found && miner->value.Address == address;
}

}  // namespace

bool RepairClaimExemptPrecheck(const Keeper& k, chain::Context& ctx, const core::Bytes& task_id,
                               std::string_view signer) {
  const auto caller = exemptCaller(task_id, signer);
  if (!caller) return false;
  auto miner = GetMinerByAddress(k, ctx, caller->address);
  // Only a claim asks for an active miner. The completions check just that the signer is the
  // task's miner.
  if (!miner || !miner->found || miner->value.Status != kMinerStatusActive) return false;
  auto task = GetRepairTask(k, ctx, caller->task_id);
  if (!task || !task->found) return false;
  const RepairTask& t = task->value;
  const int64_t now = ctx.BlockTime();
  // A deadline of 0 means none, and a task is still open in the very second of its deadline.
  if (t.DeadlineUnix > 0 && t.DeadlineUnix < now) return false;
  switch (t.Status) {
    case kRepairStatusOpen:
      break;
    case kRepairStatusClaimed:
      // A running claim blocks everyone. With a claim deadline of 100 the answer at 100 is no, and
      // from 101 on the task is treated like a pending one.
      if (t.ClaimDeadlineUnix > 0 && t.ClaimDeadlineUnix >= now) return false;
      [[fallthrough]];
    case kRepairStatusPending:
      // The miner already assigned cannot claim the task again; another one may.
      if (t.AssigneeID == miner->value.MinerID) return false;
      break;
    default:
      return false;
  }
  Intent intent;
  if (!LiveIntent(k, ctx, t.IntentID, now, &intent)) return false;
  const auto receipt = SlotReceipt(k, ctx, t.IntentID, t.SegmentIndex, t.ShardIndex);
  // The slot must still hold the shard the task was made for.
  if (!receipt || !receipt->found || receipt->value.ShardHash != t.ShardHash) return false;
  auto params = GetParams(k, ctx);
  if (!params) return false;
  const ClaimWindow window =
      repairClaimDeadline(now, params->RepairClaimWindowSeconds, t.DeadlineUnix, intent);
  // The deadline is compared only if computing it did not overflow. An intent about to end can
  // leave no window at all.
  return !window.overflow && now < window.deadline;
}

bool RepairCompleteExemptPrecheck(const Keeper& k, chain::Context& ctx,
                                  const core::Bytes& task_id, std::string_view signer) {
  const auto caller = exemptCaller(task_id, signer);
  if (!caller) return false;
  auto task = GetRepairTask(k, ctx, caller->task_id);
  if (!task || !task->found || task->value.Status != kRepairStatusClaimed) return false;
  const RepairTask& t = task->value;
  if (!SignerIsMiner(k, ctx, t.AssigneeID, caller->address)) return false;
  const int64_t now = ctx.BlockTime();
  // The counterpart of the claim rule: with a claim deadline of 100 the assignee may complete at
  // 100, and at 101 loses that while others may claim.
  if ((t.DeadlineUnix > 0 && t.DeadlineUnix < now) ||
      (t.ClaimDeadlineUnix > 0 && t.ClaimDeadlineUnix < now)) {
    return false;
  }
  if (!LiveIntent(k, ctx, t.IntentID, now)) return false;
  const auto receipt = SlotReceipt(k, ctx, t.IntentID, t.SegmentIndex, t.ShardIndex);
  return receipt && receipt->found;
}

bool DeleteCompleteExemptPrecheck(const Keeper& k, chain::Context& ctx,
                                  const core::Bytes& task_id, std::string_view signer) {
  const auto caller = exemptCaller(task_id, signer);
  if (!caller) return false;
  auto task = GetDeleteTask(k, ctx, caller->task_id);
  if (!task || !task->found || task->value.Status != kDeleteStatusPending) return false;
  const DeleteTask& t = task->value;
  if (!SignerIsMiner(k, ctx, t.MinerID, caller->address)) return false;
  const int64_t now = ctx.BlockTime();
  if (t.DeadlineUnix > 0 && t.DeadlineUnix < now) return false;
  const auto receipt = SlotReceipt(k, ctx, t.IntentID, t.SegmentIndex, t.ShardIndex);
  if (!receipt) return false;
  // Without a receipt the slot needs no copy from this miner, so deleting is fine.
  if (!receipt->found) return true;
  if (receipt->value.ShardHash != t.ShardHash) return false;
  // A purge is complete only once the receipt is gone, and here one still exists.
  if (t.Reason == kDeleteReasonIntentPurge) return false;
  // The slot has moved to another miner, so this miner's copy is no longer the one recorded.
  if (receipt->value.MinerID != t.MinerID) return true;
  auto latest = latestDeleteGeneration(k, ctx, t);
  // The miner still holds the slot, so only an outdated task passes: generation 1 when the latest
  // is 2, but not when the latest is 1.
  return latest && t.Generation < *latest;
}

}  // namespace zelk::storage::keeper
