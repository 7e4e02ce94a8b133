/*
 * Handles the three messages in the life of a repair task: a request opens it, a claim assigns it
 * to a miner with a deadline and a leaf to prove, and a completion checks the proof, moves the
 * slot to the new holder and pays the reward. Each step has one body that works directly on the
 * context it is given. The plain entry points run that body on a cached branch, while the EVM ones
 * check that the surface is writable and run it on the caller's context. The claim fixes the proof
 * parameters in the stored task, and the completion is judged against those stored values.
 */
#include "x/storage/keeper/assurance/repairs/repair_messages.h"

#include <algorithm>
#include <limits>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/repairs/repair_projection.h"
#include "x/storage/keeper/assurance/repairs/repair_proof.h"
#include "x/storage/keeper/assurance/repairs/repair_reward.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

core::Error InvalidRepair(std::string_view detail) { return Wrapf(ErrRepairTaskInvalid(), detail); }
core::Error State(std::string_view detail) { return Wrapf(ErrRepairTaskState(), detail); }

core::Bytes BytesOf(const Hash& h) { return core::Bytes(h.begin(), h.end()); }

// Receipts are stored by this flat slot number, while a task keeps segment and shard apart.
uint16_t SlotOf(const RepairTask& t) {
  return static_cast<uint16_t>(t.SegmentIndex * core::kShardsPerSegment + t.ShardIndex);
}

// The body on a branch of `ctx`, written with its events only on success.
template <typename Response, typename Body>
core::Result<Response> InBranch(const Keeper& k, chain::Context& ctx, Body&& body) {
  auto branch = k.cacheContext(ctx);
  // An error returns from here, before Write(), so the branch is dropped with all that the body
  // wrote.
  ASSIGN_OR_RETURN(Response r, body(branch->Ctx()));
  branch->Write();
  return r;
}

// Accepted is true in each answer, also for an obsolete task, so a caller has to read Status to
// learn whether the repair took effect. The replaced count is 1 only for the call that did the
// work.
MsgCompleteRepairResponse CompletionAnswer(const RepairTask& t, uint32_t replaced,
                                           std::string status) {
  MsgCompleteRepairResponse r;
  r.Accepted = true;
  r.TaskId = BytesOf(t.TaskID);
  r.IntentId = BytesOf(t.IntentID);
  r.MinerId = t.AssigneeID;
  r.ReplacedReceiptCount = replaced;
  r.Status = std::move(status);
  return r;
}

}  // namespace

// Gives the earliest of three limits: the claim window, the task's deadline and the last second
// before the intent's cutoff. With now 1000, window 600, task deadline 1500 and cutoff 1400, the
// value goes from 1600 to 1500 to 1399. A limit of zero or less is ignored. The result can lie at
// or before now, which the caller must check.
ClaimWindow repairClaimDeadline(int64_t now, int64_t window, int64_t task_deadline,
                                const Intent& intent) {
  // For a block time of zero or more the subtraction cannot overflow, while now + window could.
  if (window > kI64Max - now) return {0, true};
  int64_t c = now + window;
  if (task_deadline > 0 && task_deadline < c) c = task_deadline;
  const IntentCutoff cutoff = repairIntentCompletionCutoff(intent);
  // The cutoff itself is already too late, hence the step back by one second; the task deadline is
  // still a valid second and is taken as it is.
  if (cutoff.cutoff > 0 && c >= cutoff.cutoff) c = cutoff.cutoff - 1;
  return {c, false};
}

// Opens an unpaid task for a committed shard at the wish of the intent's owner or the shard's
// holder. What the message says about the shard is checked against the stored bitmap, receipt and
// reference before anything is written, so the task describes the shard as it was committed.
core::Result<MsgRequestRepairResponse> requestRepairUncached(const Keeper& k, chain::Context& ctx,
                                                             const MsgRequestRepair* msg) {
  // The copies into fixed-size hashes and the narrowing casts below rely on these bounds, so the
  // checks have to stay ahead of them.
  if (msg == nullptr || msg->IntentId.size() != 32 || msg->ShardHash.size() != 32 ||
      msg->SegmentIndex > kRepairTaskMaxSegment || msg->ShardIndex >= core::kShardsPerSegment ||
      msg->ShardCid.size() > kRepairTaskMaxCID) {
    return core::Fail(InvalidRepair("malformed request"));
  }
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg->Signer));
  Hash intent_id{};
  Hash shard_hash{};
  std::copy(msg->IntentId.begin(), msg->IntentId.end(), intent_id.begin());
  std::copy(msg->ShardHash.begin(), msg->ShardHash.end(), shard_hash.begin());
  const uint16_t segment = static_cast<uint16_t>(msg->SegmentIndex);
  const uint8_t shard = static_cast<uint8_t>(msg->ShardIndex);
  const uint16_t slot = static_cast<uint16_t>(segment * core::kShardsPerSegment + shard);
  // The id is made from intent, segment and shard, without miner or time, so a slot has one task
  // record and a new request overwrites a finished one.
  const Hash task_id = RepairTaskID(intent_id, segment, shard);
  ASSIGN_OR_RETURN(uint8_t reason, repairReason(msg->Reason));
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, intent_id));
  if (!intent.found || !repairIntentLive(intent.value, now)) {
    return core::Fail(State("intent is not live"));
  }
  auto summary = GetCommitSummary(k, ctx, intent_id, intent.value.SegmentCount);
  // A read error and a missing summary give the same answer here.
  if (!summary || !summary->found) return core::Fail(State("commit summary is missing"));
  const core::Bytes& bitmap = summary->value.ReceiptBitmap;
  // Must precede the bit test, which indexes the bitmap. A bitmap of 2 bytes covers slots 0 to 15,
  // so slot 16 is refused.
  if (slot >= bitmap.size() * 8) return core::Fail(InvalidRepair("slot outside receipt bitmap"));
  if ((bitmap[ReceiptBitmapByte(slot)] & ReceiptBitmapMask(slot)) == 0) {
    return core::Fail(InvalidRepair("shard is not committed"));
  }
  auto receipt = GetReceipt(k, ctx, intent_id, slot);
  // The hash must be that of the slot's current receipt; a request for content that has since been
  // replaced fails here.
  if (!receipt || !receipt->found || receipt->value.ShardHash != shard_hash) {
    return core::Fail(InvalidRepair("request does not match committed shard"));
  }
  ASSIGN_OR_RETURN(Found<Miner> holder, GetMiner(k, ctx, receipt->value.MinerID));
  if (!holder.found) return core::Fail(InvalidRepair("holder not found"));
  if (signer.address != intent.value.Owner && signer.address != holder.value.Address) {
    return core::Fail(InvalidRepair("caller is neither owner nor holder"));
  }
  ASSIGN_OR_RETURN(Found<ShardRef> ref,
                   GetShardRef(k, ctx, receipt->value.MinerID, intent_id, shard_hash));
  if (!ref.found || ref.value.TotalRefs == 0 || ref.value.ShardSize == 0 ||
      ref.value.ShardSize != msg->ShardSize) {
    return core::Fail(InvalidRepair("shard size mismatch"));
  }
  ASSIGN_OR_RETURN(Found<RepairTask> existing, GetRepairTask(k, ctx, task_id));
  // Stricter than the automatic path: a live task blocks the request even if nobody has claimed
  // it, whereas automaticRepairReplaces lets an unclaimed, unrewarded open task go.
  if (existing.found && RepairTaskLive(existing.value.Status)) {
    return core::Fail(State("live task already exists"));
  }
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  // Makes sure that the deadline computed below fits in the signed time.
  if (now > kI64Max - params.RepairDeadlineSeconds) return core::Fail(ErrCapacityOverflow());
  RepairTask t;
  t.SchemaVersion = 2;
  t.TaskID = task_id;
  t.IntentID = intent_id;
  t.SegmentIndex = segment;
  t.ShardIndex = shard;
  t.ShardCID = msg->ShardCid;
  t.ShardHash = shard_hash;
  t.ShardSize = ref.value.ShardSize;
  t.Reason = reason;
  t.Status = kRepairStatusOpen;
  // A request reserves nothing. The zero reward is also one of the marks by which
  // automaticRepairReplaces recognises a task that may give way to an automatic one.
  t.Reward = core::BigInt(0);
  t.CreatedAtUnix = now;
  t.DeadlineUnix = now + params.RepairDeadlineSeconds;
  t.ProofLeafSize = intent.value.LeafSize;
  RETURN_IF_ERROR(SetRepairTask(k, ctx, t));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_repair_task_requested", {}}
                              .Add("task_id", core::HexEncode(t.TaskID))
                              .Add("intent_id", core::HexEncode(t.IntentID))
                              .Add("segment_index", Dec(segment))
                              .Add("shard_index", Dec(shard))
                              .Add("reason", std::string(RepairReasonName(reason))));
  MsgRequestRepairResponse r;
  r.TaskId = BytesOf(task_id);
  r.IntentId = BytesOf(intent_id);
  r.Status = "open";
  r.SegmentIndex = segment;
  r.ShardIndex = shard;
  return r;
}

// Assigns a task to an active miner. The order matters: the status rules come first, then a trial
// of the later completion, then the claim deadline, and last the proof leaf, which depends on that
// deadline. The task is changed in a local copy and stored once at the end.
core::Result<MsgClaimRepairResponse> claimRepairUncached(const Keeper& k, chain::Context& ctx,
                                                         const MsgClaimRepair* msg) {
  if (msg == nullptr) return core::Fail(InvalidRepair("nil claim"));
  ASSIGN_OR_RETURN(Hash task_id, taskHash(msg->TaskId));
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg->Signer));
  auto claimant = GetMinerByAddress(k, ctx, signer.address);
  if (!claimant || !claimant->found || claimant->value.Status != kMinerStatusActive) {
    return core::Fail(State("claimant is not an active registered miner"));
  }
  const Miner& miner = claimant->value;
  auto found = GetRepairTask(k, ctx, task_id);
  if (!found || !found->found) return core::Fail(State("repair task not found"));
  RepairTask t = found->value;
  const int64_t now = ctx.BlockTime();
  // The deadline second still counts: a task with deadline 1000 can be claimed at 1000 but not at
  // 1001. Zero means no deadline.
  if (t.DeadlineUnix > 0 && t.DeadlineUnix < now) return core::Fail(State("repair SLA expired"));
  switch (t.Status) {
    case kRepairStatusOpen:
      break;
    case kRepairStatusClaimed:
      // A claim holds through its deadline second. With a claim deadline of 1000 the task is
      // refused to others at 1000 and free to them from 1001.
      if (t.ClaimDeadlineUnix > 0 && t.ClaimDeadlineUnix >= now) {
        return core::Fail(State("task already claimed"));
      }
      // A lapsed claim is handled like a pending task, so that the check on the former assignee
      // covers both.
      [[fallthrough]];
    case kRepairStatusPending:
      // AssigneeID here is that of an earlier claim. Refusing the same miner keeps it from holding
      // a task by claiming it over and over.
      if (t.AssigneeID == miner.MinerID) {
        return core::Fail(State("lapsed claimant cannot reclaim"));
      }
      break;
    default:
      return core::Fail(State("task is terminal"));
  }
  auto intent = GetIntent(k, ctx, t.IntentID);
  if (!intent || !intent->found || !repairIntentLive(intent->value, now)) {
    return core::Fail(State("intent is not live"));
  }
  auto receipt = GetReceipt(k, ctx, t.IntentID, SlotOf(t));
  // If the slot has new content since the task was opened, repairing the old shard would serve
  // nothing.
  if (!receipt || !receipt->found || receipt->value.ShardHash != t.ShardHash) {
    return core::Fail(State("committed receipt no longer matches"));
  }
  if (t.Reason == kRepairReasonProofTimeout && receipt->value.MinerID == miner.MinerID) {
    return core::Fail(State("failed miner cannot claim its own proof-timeout repair"));
  }
  // A trial run: the projection is built only for its errors and then dropped, so a miner that
  // could not take over the shard is turned away before it does the work. The digest of the new
  // receipt does not exist before the proof, so the current evidence hash is passed in its place.
  auto dry = buildRepairProjection(k, ctx, miner.MinerID, now, t, receipt->value.EvidenceHash);
  if (!dry) return core::Fail(dry.error());
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  const ClaimWindow window =
      repairClaimDeadline(now, params.RepairClaimWindowSeconds, t.DeadlineUnix, intent->value);
  if (window.overflow) return core::Fail(ErrCapacityOverflow());
  // With now 1000 and an intent cutoff of 1001 the deadline comes out as 1000, which leaves no
  // time and is refused.
  if (window.deadline <= now) return core::Fail(State("repair claim window exhausted by SLA"));
  // The leaf depends on the miner and on this claim's deadline, so another claim has its own
  // inputs and the leaf cannot be computed before the window is known.
  ASSIGN_OR_RETURN(uint32_t leaf, repairLeafIndex(miner.MinerID, window.deadline, t.ShardSize,
                                                  intent->value.LeafSize, t.TaskID));
  t.Status = kRepairStatusClaimed;
  t.AssigneeID = miner.MinerID;
  t.ClaimDeadlineUnix = window.deadline;
  t.ProofLeafIndex = leaf;
  // Stored again from the intent so that it matches the leaf size from which the index above was
  // computed.
  t.ProofLeafSize = intent->value.LeafSize;
  RETURN_IF_ERROR(SetRepairTask(k, ctx, t));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_repair_task_claimed", {}}
                              .Add("task_id", core::HexEncode(t.TaskID))
                              .Add("miner_id", Dec(miner.MinerID))
                              .Add("claim_deadline_unix", Dec(window.deadline))
                              .Add("proof_leaf_index", Dec(leaf)));
  MsgClaimRepairResponse r;
  r.TaskId = BytesOf(t.TaskID);
  r.IntentId = BytesOf(t.IntentID);
  r.AssigneeId = miner.MinerID;
  r.Assignee = core::Bytes(miner.Address.begin(), miner.Address.end());
  r.ClaimDeadlineUnix = window.deadline;
  r.Status = "claimed";
  return r;
}

// Checks the assignee's proof and carries the repair out: the projection replaces the receipt, the
// reserve pays the reward, and the task becomes completed. Writes begin with
// commitRepairProjection and later steps can still fail, so the context must be one whose changes
// are dropped on an error.
core::Result<MsgCompleteRepairResponse> completeRepairUncached(const Keeper& k,
                                                               chain::Context& ctx,
                                                               const MsgCompleteRepair* msg) {
  if (msg == nullptr) return core::Fail(InvalidRepair("nil completion"));
  ASSIGN_OR_RETURN(Hash task_id, taskHash(msg->TaskId));
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg->Signer));
  auto found = GetRepairTask(k, ctx, task_id);
  if (!found || !found->found) return core::Fail(State("repair task not found"));
  RepairTask t = found->value;
  // A repeated completion by the assignee gets the same status again with a replaced count of 0,
  // and nothing is written or paid twice. This needs AssigneeID to survive clearRepairClaim.
  if (t.Status == kRepairStatusCompleted) {
    ASSIGN_OR_RETURN(Found<Miner> assignee, GetMiner(k, ctx, t.AssigneeID));
    if (!assignee.found || assignee.value.Address != signer.address) {
      return core::Fail(State("signer is not assignee"));
    }
    return CompletionAnswer(t, 0, "completed");
  }
  if (t.Status != kRepairStatusClaimed) return core::Fail(State("task is not claimed"));
  auto assignee = GetMiner(k, ctx, t.AssigneeID);
  if (!assignee || !assignee->found || assignee->value.Address != signer.address) {
    return core::Fail(State("signer is not assignee"));
  }
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, t.IntentID));
  const uint16_t slot = SlotOf(t);
  ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k, ctx, t.IntentID, slot));
  // A repair that came too late, or whose intent or receipt is gone, is answered without an error
  // and without any write, so the task keeps its claimed status. Both deadlines include their own
  // second, as in the claim.
  if (!intent.found || !repairIntentLive(intent.value, now) || !receipt.found ||
      (t.DeadlineUnix > 0 && t.DeadlineUnix < now) ||
      (t.ClaimDeadlineUnix > 0 && t.ClaimDeadlineUnix < now)) {
    return CompletionAnswer(t, 0, "obsolete");
  }
  // The proof is checked against the stored task, not against values named in the message. The
  // leaf it returns goes into the digest below.
  ASSIGN_OR_RETURN(core::Bytes leaf, verifyRepairCompletion(t, msg->Completion));
  // Ties the new receipt to this chain, slot, assignee, task and proven leaf. It takes the place
  // that the old evidence hash held in the trial run of the claim.
  const Hash digest = RepairReceiptDigest(ctx.ChainId(), slot, t.AssigneeID, t.ProofLeafIndex,
                                          leaf, t.TaskID, t.IntentID, t.ShardHash);
  // Built anew instead of kept from the claim, because the state of the miner and the slot may
  // have changed since then.
  ASSIGN_OR_RETURN(repairProjection p,
                   buildRepairProjection(k, ctx, t.AssigneeID, now, t, digest));
  RETURN_IF_ERROR(commitRepairProjection(k, ctx, t, std::move(p)));
  // An unpaid task skips the whole block and needs neither a funding epoch nor the economics
  // keeper.
  if (t.Reward && *t.Reward > 0) {
    if (t.EpochID.empty()) return core::Fail(InvalidRepair("rewarded repair has no funding epoch"));
    // The reserve is consumed before the same amount is accrued to the assignee, so the reward
    // comes out of what was set aside for this task. This must run while t still carries its epoch
    // and reward.
    RETURN_IF_ERROR(consumeRepairRewardReserve(k, ctx, t));
    ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
    RETURN_IF_ERROR(economics->AccrueMiningReward(ctx, assignee->value.Address, t.Reward));
  }
  clearRepairClaim(t, kRepairStatusCompleted);
  t.CompletedAtUnix = now;
  // Storing the completed status is what sends a later call into the early answer above, and so
  // prevents a second payment.
  RETURN_IF_ERROR(SetRepairTask(k, ctx, t));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_repair_task_completed", {}}
                              .Add("task_id", core::HexEncode(t.TaskID))
                              .Add("intent_id", core::HexEncode(t.IntentID))
                              .Add("miner_id", Dec(t.AssigneeID))
                              .Add("replaced_receipt_count", "1")
                              .Add("reward_wei", t.Reward ? t.Reward->str() : "0"));
  return CompletionAnswer(t, 1, "completed");
}

core::Result<MsgRequestRepairResponse> RequestRepair(const Keeper& k, chain::Context& ctx,
                                                     const MsgRequestRepair& msg) {
  // The body takes a pointer because it also checks for null; from these entry points it always
  // gets a real message.
  return InBranch<MsgRequestRepairResponse>(
      k, ctx, [&](chain::Context& b) { return requestRepairUncached(k, b, &msg); });
}
core::Result<MsgRequestRepairResponse> RequestRepairEVM(const Keeper& k, chain::Context& ctx,
                                                        const MsgRequestRepair& msg) {
  // Checked before the body because this path has no branch of its own: what the body writes goes
  // straight into the caller's context.
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  return requestRepairUncached(k, ctx, &msg);
}

core::Result<MsgClaimRepairResponse> ClaimRepair(const Keeper& k, chain::Context& ctx,
                                                 const MsgClaimRepair& msg) {
  return InBranch<MsgClaimRepairResponse>(
      k, ctx, [&](chain::Context& b) { return claimRepairUncached(k, b, &msg); });
}
core::Result<MsgClaimRepairResponse> ClaimRepairEVM(const Keeper& k, chain::Context& ctx,
                                                    const MsgClaimRepair& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  return claimRepairUncached(k, ctx, &msg);
}

core::Result<MsgCompleteRepairResponse> CompleteRepair(const Keeper& k, chain::Context& ctx,
                                                       const MsgCompleteRepair& msg) {
  return InBranch<MsgCompleteRepairResponse>(
      k, ctx, [&](chain::Context& b) { return completeRepairUncached(k, b, &msg); });
}
core::Result<MsgCompleteRepairResponse> CompleteRepairEVM(const Keeper& k, chain::Context& ctx,
                                                          const MsgCompleteRepair& msg) {
  // The body can fail after the projection has been written, so on this path it is up to the
  // caller to drop the context's changes when an error comes back.
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  return completeRepairUncached(k, ctx, &msg);
}

}  // namespace zelk::storage::keeper
