// Freeze, block, delete and restore, and what they share with freeze expiry.
#include <algorithm>
#include <set>

#include "platform/chain/context.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/keeper/time_sum.h"
#include "x/ostrel/types/errors.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/params.h"

namespace zelk::ostrel {
namespace {

// Puts moderation holds on a storage intent and lifts them, keeping access reason, moderation
// record and blacklist entry in step. Freeze, Block and Delete check caller and intent, plan the
// hold from the state before it, change the storage side, then store a record that replaces the
// old one; Block, Delete and Restore also settle the pending reports. The record's PreAccessReason
// links the steps: it carries the reason from before the first hold through later ones, and
// Restore and freeze expiry turn it back into an access reason. An error can return after some
// writes, so callers depend on a failed message's writes being discarded.
bool StorageGoneForActions(const StorageIntent& in) {
  return in.storage_status == kStorageTerminating || in.storage_status == kStorageDeleted;
}

// An unset committee refuses every caller. Without the empty test, an empty caller text would
// equal an empty parameter and pass.
core::Status CheckCommittee(const v1::Params& p, std::string_view committee) {
  if (p.Committee.empty() || p.Committee != committee) {
    return Refuse(kErrNotAuthorized, "committee address mismatch");
  }
  return {};
}

// Builds the entry from the record alone, so both agree on id, times and shards. Actor becomes
// Operator even when the committee acted, and CreatedAtUnix becomes BlockedAtUnix.
v1::BlacklistEntry EntryOf(const v1::ModerationRecord& r) {
  v1::BlacklistEntry e;
  e.IntentId = r.IntentId;
  e.ShardHashes = r.ShardHashes;
  e.ShardCids = r.ShardCids;
  e.ReasonHash = r.ReasonHash;
  e.Action = r.Action;
  e.Operator = r.Actor;
  e.BlockedAtUnix = r.CreatedAtUnix;
  e.ExpiresAtUnix = r.ExpiresAtUnix;
  e.RecordId = r.RecordId;
  return e;
}

}  // namespace

// Turns "not found" into a refusal, while store and wiring errors pass through unchanged. Since
// storageIntent finds nothing for text that does not parse, success here also proves that the id
// parses and that s_.storage is set; the actions dereference both later without a further check.
core::Result<StorageIntent> Keeper::FindIntent(chain::Context& ctx,
                                               std::string_view intent_id) const {
  ASSIGN_OR_RETURN(auto found, storageIntent(ctx, intent_id));
  if (!found.second) return Refuse(kErrIntentNotFound, intent_id);
  return found.first;
}

// Must run before StoreHold, which overwrites the record that the baseline may be read from.
// `current` is the access reason the intent had before the new hold.
core::Result<Keeper::HoldPlan> Keeper::PlanHold(chain::Context& ctx, std::string_view intent_id,
                                                uint8_t current) const {
  HoldPlan plan;
  ASSIGN_OR_RETURN(plan.shards, collectShards(ctx, intent_id));
  ASSIGN_OR_RETURN(plan.baseline, baselineReason(ctx, intent_id, current));
  return plan;
}

// Writes record and blacklist entry together, stamped with block time. Block and Delete pass 0 for
// both times, meaning no expiry and no review deadline; ExpireFreezes takes only active freeze
// records with an expiry above 0.
core::Result<v1::ModerationRecord> Keeper::StoreHold(
    chain::Context& ctx, std::string_view action, std::string_view status,
    std::string_view intent_id, std::string_view actor, std::string_view reason_hash,
    HoldPlan plan, int64_t expires_at, int64_t review_deadline) const {
  const int64_t now = ctx.BlockTime();
  v1::ModerationRecord r;
  r.RecordId = recordID(action, intent_id, now, ctx.BlockHeight());
  r.IntentId = intent_id;
  r.Action = action;
  r.Actor = actor;
  r.ReasonHash = reason_hash;
  r.Status = status;
  r.CreatedAtUnix = now;
  r.ExpiresAtUnix = expires_at;
  r.ReviewDeadlineUnix = review_deadline;
  r.PreAccessReason = std::move(plan.baseline);
  r.ShardHashes = std::move(plan.shards);
  RETURN_IF_ERROR(SetRecord(ctx, r));
  RETURN_IF_ERROR(SetBlacklistEntry(ctx, EntryOf(r)));
  return r;
}

// Built only from the arguments, so each node computes the same id. The result has 20 characters:
// "mod_" and 16 hex digits. The same action on the same intent in one block gives the same id
// again.
std::string recordID(std::string_view action, std::string_view intent_id, int64_t seconds,
                     int64_t height) {
  std::string text;
  text.append(action).append("|").append(intent_id).append("|");
  text.append(std::to_string(seconds)).append("|").append(std::to_string(height));
  const auto digest = core::Sha256(core::ByteView(
      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return "mod_" + core::HexEncode(core::ByteView(digest.data(), 8));
}

// Maps a hold's own name to kReasonNone, so lifting a hold cannot put another one in its place.
// Restore and expireOne both call this, and an unknown name stops them before they write anything
// for the intent.
core::Result<uint8_t> baselineWriteReason(std::string_view baseline) {
  if (baseline.empty() || baseline == "governance_freeze" || baseline == "governance_block" ||
      baseline == "governance_delete") {
    return kReasonNone;
  }
  if (baseline == "upload_expired") return kReasonUploadExpired;
  if (baseline == "billing_expired") return kReasonBillingExpired;
  if (baseline == "owner_deleted") return kReasonOwnerDeleted;
  return Refuse(kErrInvalidRequest, "unrecognized pre_access_reason " + core::Quote(baseline));
}

core::Result<std::vector<std::string>> Keeper::collectShards(chain::Context& ctx,
                                                             std::string_view intent_id) const {
  auto id = parseModerationIntentID(intent_id);
  if (!id) {
    return Refuse(kErrInvalidRequest,
                  "intent_id " + core::Quote(intent_id) + " is not a canonical intent id");
  }
  if (s_.storage == nullptr) return core::Fail("moderation: the storage keeper is not wired");
  // The set removes repeats and sorts, so receipts with hashes b, a, b give a, b whatever order
  // the walk delivers them in.
  std::set<std::string> seen;
  RETURN_IF_ERROR(s_.storage->IterateIntentReceipts(ctx, *id, [&](const StorageReceipt& r) {
    seen.insert(core::HexEncode(r.shard_hash));
    return false;
  }));
  return std::vector<std::string>(seen.begin(), seen.end());
}

// Returns an empty baseline when there is no record or when the recorded name is itself a
// moderation hold; baselineWriteReason later reads empty as kReasonNone.
core::Result<std::string> Keeper::recordedBaseline(chain::Context& ctx,
                                                   std::string_view intent_id) const {
  ASSIGN_OR_RETURN(auto record, GetRecord(ctx, intent_id));
  if (!record) return std::string();
  const std::string& b = record->PreAccessReason;
  if (b == "governance_freeze" || b == "governance_block" || b == "governance_delete") {
    return std::string();
  }
  return b;
}

// When a hold is already in place, the current reason says nothing about the time before it, so
// the baseline comes from the old record. For example, an intent whose upload expired is frozen
// and then blocked: the freeze records the upload expiry, the block finds a moderation hold and
// copies that baseline, and a restore returns to the upload expiry instead of the freeze.
core::Result<std::string> Keeper::baselineReason(chain::Context& ctx, std::string_view intent_id,
                                                 uint8_t current) const {
  if (IsModerationHold(current)) return recordedBaseline(ctx, intent_id);
  if (current >= kReasonUploadExpired && current <= kReasonOwnerDeleted) {
    return std::string(AccessReasonName(current));
  }
  return std::string();
}

// Checks the request, the operator's permission, the intent, the earlier record and the requested
// end, in that order, and writes only when all of them pass. Unlike the committee actions it
// leaves pending reports unsettled; they are settled when the freeze expires or the committee
// acts.
core::Result<v1::ModerationRecord> Keeper::Freeze(chain::Context& ctx, std::string_view op,
                                                  std::string_view intent_text,
                                                  std::string_view reason_hash,
                                                  int64_t expires_at_unix) const {
  if (intent_text.empty() || reason_hash.empty()) {
    return Refuse(kErrInvalidRequest, "intent_id and reason_hash are required");
  }
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(v1::Params p, GetParams(ctx));
  if (!OperatorAllowed(p, op, kPermissionFreeze)) {
    return Refuse(kErrNotAuthorized, "operator lacks the freeze permission");
  }
  ASSIGN_OR_RETURN(StorageIntent intent, FindIntent(ctx, intent_text));
  const std::string intent_id = canonicalIntentID(intent_text);
  if (StorageGoneForActions(intent)) return Refuse(kErrAlreadyDeleted);
  ASSIGN_OR_RETURN(auto old, GetRecord(ctx, intent_id));
  // The earlier record decides whether a new freeze may follow. A restored record matches none of
  // these cases, so an intent can be frozen again after a restore without a cooldown.
  if (old) {
    if (old->Action == kActionDelete) return Refuse(kErrAlreadyDeleted);
    if (old->Action == kActionBlock && old->Status == kRecordBlocked) {
      return Refuse(kErrAlreadyBlocked);
    }
    if (old->Action == kActionFreeze && old->Status == kRecordActive) {
      return Refuse(kErrAlreadyFrozen, "intent " + intent_id + " is frozen until unix " +
                                           std::to_string(old->ExpiresAtUnix));
    }
    // The cooldown lasts one freeze TTL, counted from the old freeze's end and using the current
    // parameter. With an end at 1000 and a TTL of 600, a freeze at 1599 is refused and one at 1600
    // is accepted.
    if (old->Action == kActionFreeze && old->Status == kRecordExpired) {
      ASSIGN_OR_RETURN(int64_t cooldown_end,
                       AddSeconds(old->ExpiresAtUnix, p.FreezeTtlSeconds, "freeze_ttl_seconds"));
      if (now < cooldown_end) {
        return Refuse(kErrFreezeCooldown,
                      "intent " + intent_id + " was frozen until unix " +
                          std::to_string(old->ExpiresAtUnix) +
                          "; a new freeze must wait out the cooldown (unix " +
                          std::to_string(cooldown_end) +
                          ") - a longer takedown is a committee decision");
      }
    }
  }
  // Catches a block that the intent carries although the record did not show it.
  if (intent.access_reason == kReasonBlock) return Refuse(kErrAlreadyBlocked);
  ASSIGN_OR_RETURN(const int64_t latest, AddSeconds(now, p.FreezeTtlSeconds, "freeze_ttl_seconds"));
  ASSIGN_OR_RETURN(const int64_t review_by,
                   AddSeconds(now, p.ReviewWindowSeconds, "review_window_seconds"));
  // Zero asks for the longest freeze allowed. With now 1000 and a TTL of 600, 0 becomes 1600, a
  // request for 1600 passes, 1601 is too long and 1000 is not in the future.
  const int64_t end = expires_at_unix == 0 ? latest : expires_at_unix;
  if (end <= now) return Refuse(kErrInvalidRequest, "expires_at_unix must be in the future");
  if (end > latest) {
    return Refuse(kErrInvalidRequest,
                  "freeze expiry is " + std::to_string(end - now) +
                      " seconds out, beyond freeze_ttl_seconds (" +
                      std::to_string(p.FreezeTtlSeconds) +
                      "); a longer takedown is a committee decision");
  }
  // Uses the access reason read at the start, before the next call replaces it with kReasonFreeze.
  ASSIGN_OR_RETURN(HoldPlan plan, PlanHold(ctx, intent_id, intent.access_reason));
  RETURN_IF_ERROR(s_.storage->SetModerationAccessReason(
      ctx, *parseModerationIntentID(intent_id), kReasonFreeze, now));
  // The record's write also queues the freeze for its end.
  ASSIGN_OR_RETURN(v1::ModerationRecord r,
                   StoreHold(ctx, kActionFreeze, kRecordActive, intent_id, op, reason_hash,
                             std::move(plan), end, review_by));
  ctx.EventManager().Emit(chain::Event{std::string(kEventFreeze), {}}
                              .Add("record_id", r.RecordId)
                              .Add("intent_id", r.IntentId)
                              .Add("operator", r.Actor)
                              .Add("reason_hash", r.ReasonHash)
                              .Add("expires_at_unix", std::to_string(end)));
  return r;
}

// The id is made canonical only after the lookup succeeded, so a.intent_id is always 64 lower-case
// hex digits that Block and Delete can parse again without a check.
core::Result<Keeper::CommitteeAction> Keeper::StartCommitteeAction(
    chain::Context& ctx, std::string_view committee, std::string_view intent_text,
    std::string_view reason_hash) const {
  if (intent_text.empty() || reason_hash.empty()) {
    return Refuse(kErrInvalidRequest, "intent_id and reason_hash are required");
  }
  CommitteeAction a;
  ASSIGN_OR_RETURN(a.params, GetParams(ctx));
  RETURN_IF_ERROR(CheckCommittee(a.params, committee));
  ASSIGN_OR_RETURN(a.intent, FindIntent(ctx, intent_text));
  a.intent_id = canonicalIntentID(intent_text);
  return a;
}

// A frozen intent may be blocked: the block takes over the freeze's baseline through PlanHold and
// has no end of its own. Only a restore or a delete moves it on from there.
core::Result<v1::ModerationRecord> Keeper::Block(chain::Context& ctx, std::string_view committee,
                                                 std::string_view intent_text,
                                                 std::string_view reason_hash) const {
  ASSIGN_OR_RETURN(CommitteeAction a,
                   StartCommitteeAction(ctx, committee, intent_text, reason_hash));
  if (StorageGoneForActions(a.intent)) return Refuse(kErrAlreadyDeleted);
  if (a.intent.access_reason == kReasonBlock) return Refuse(kErrAlreadyBlocked);
  ASSIGN_OR_RETURN(HoldPlan plan, PlanHold(ctx, a.intent_id, a.intent.access_reason));
  RETURN_IF_ERROR(s_.storage->SetModerationAccessReason(
      ctx, *parseModerationIntentID(a.intent_id), kReasonBlock, ctx.BlockTime()));
  // Replaces any earlier record of the intent, an active freeze with its queue entry included.
  ASSIGN_OR_RETURN(v1::ModerationRecord r,
                   StoreHold(ctx, kActionBlock, kRecordBlocked, a.intent_id, committee,
                             reason_hash, std::move(plan), 0, 0));
  // The flags are uphold and refund_stake: a block confirms the pending reports and gives their
  // stake back. A settlement error fails the whole block.
  RETURN_IF_ERROR(settleReports(ctx, a.intent_id, true, true).status);
  ctx.EventManager().Emit(chain::Event{std::string(kEventBlock), {}}
                              .Add("record_id", r.RecordId)
                              .Add("intent_id", r.IntentId)
                              .Add("committee", r.Actor)
                              .Add("reason_hash", r.ReasonHash));
  return r;
}

// Accepts an intent that is already frozen or blocked. The baseline is still recorded, but Restore
// refuses a record whose action is delete, so it is not written back.
core::Result<v1::ModerationRecord> Keeper::Delete(chain::Context& ctx, std::string_view committee,
                                                  std::string_view intent_text,
                                                  std::string_view reason_hash) const {
  ASSIGN_OR_RETURN(CommitteeAction a,
                   StartCommitteeAction(ctx, committee, intent_text, reason_hash));
  if (StorageGoneForActions(a.intent) || a.intent.access_reason == kReasonDelete) {
    return Refuse(kErrAlreadyDeleted);
  }
  ASSIGN_OR_RETURN(HoldPlan plan, PlanHold(ctx, a.intent_id, a.intent.access_reason));
  // The plan above has to come first, as it reads the intent's receipts and old record before
  // storage handles the deletion.
  RETURN_IF_ERROR(s_.storage->DeleteIntentForGovernance(
      ctx, *parseModerationIntentID(a.intent_id), ctx.BlockTime()));
  ASSIGN_OR_RETURN(v1::ModerationRecord r,
                   StoreHold(ctx, kActionDelete, kRecordDeleted, a.intent_id, committee,
                             reason_hash, std::move(plan), 0, 0));
  RETURN_IF_ERROR(settleReports(ctx, a.intent_id, true, true).status);
  ctx.EventManager().Emit(chain::Event{std::string(kEventDelete), {}}
                              .Add("record_id", r.RecordId)
                              .Add("intent_id", r.IntentId)
                              .Add("committee", r.Actor));
  return r;
}

// Works from the stored record, so an id without one is refused before the intent is looked up.
// The refusals all come before the first write.
core::Result<v1::ModerationRecord> Keeper::Restore(chain::Context& ctx,
                                                   std::string_view committee,
                                                   std::string_view intent_text,
                                                   std::string_view reason_hash,
                                                   bool refund_stake) const {
  if (intent_text.empty()) return Refuse(kErrInvalidRequest, "intent_id is required");
  ASSIGN_OR_RETURN(v1::Params p, GetParams(ctx));
  RETURN_IF_ERROR(CheckCommittee(p, committee));
  const std::string intent_id = canonicalIntentID(intent_text);
  ASSIGN_OR_RETURN(auto stored, GetRecord(ctx, intent_id));
  if (!stored) return Refuse(kErrNoRecord, intent_text);
  v1::ModerationRecord r = std::move(*stored);
  if (r.Action == kActionDelete) {
    return Refuse(kErrAlreadyDeleted, "a governance delete is not reversible");
  }
  ASSIGN_OR_RETURN(StorageIntent intent, FindIntent(ctx, intent_text));
  // A terminated, deleted or expired intent has no access to give back. The hold checks are then
  // skipped and its present reason is written again unchanged, while the blacklist entry, reports
  // and record are still closed.
  const bool gone = intent.status == kIntentTerminated || intent.storage_status == kStorageDeleted ||
                    intent.storage_status == kStorageExpired;
  uint8_t write = intent.access_reason;
  if (!gone) {
    uint8_t hold = 0;
    if (r.Action == kActionBlock) hold = kReasonBlock;
    if (r.Action == kActionFreeze) hold = kReasonFreeze;
    // The intent must still carry the hold that this record set. After a freeze has expired, its
    // record still says freeze but the intent is back at its baseline, so a restore is refused
    // here.
    if (hold != 0 && intent.access_reason != hold) {
      return Refuse(kErrDifferentHold,
                    "intent " + intent_id + " carries " +
                        core::Quote(AccessReasonName(intent.access_reason)) + ", not the " +
                        core::Quote(AccessReasonName(hold)) + " this record set");
    }
    // Reached when the record is neither a block nor a freeze, such as one already restored; it
    // can be restored again only while the intent still carries some moderation hold.
    if (hold == 0 && !IsModerationHold(intent.access_reason)) {
      return Refuse(kErrNoLiftableHold, "intent " + intent_id + " carries no moderation hold");
    }
    ASSIGN_OR_RETURN(write, baselineWriteReason(r.PreAccessReason));
  }
  const int64_t now = ctx.BlockTime();
  RETURN_IF_ERROR(
      s_.storage->SetModerationAccessReason(ctx, *parseModerationIntentID(intent_id), write, now));
  RETURN_IF_ERROR(DeleteBlacklistEntry(ctx, intent_id));
  // The reports are not upheld here, and the caller chooses whether their stake is refunded.
  RETURN_IF_ERROR(settleReports(ctx, intent_id, false, refund_stake).status);
  // Reuses the hold's record, so RecordId, PreAccessReason and the shard list stay as the hold
  // stored them. The new CreatedAtUnix moves the record to the front of lists sorted newest first.
  r.Action = kActionRestore;
  r.Actor = committee;
  r.ReasonHash = reason_hash;
  r.Status = kRecordRestored;
  r.CreatedAtUnix = now;
  // With no expiry and a status other than active, a leftover queue entry of the old freeze would
  // count as stale in ExpireFreezes and could not end anything.
  r.ExpiresAtUnix = 0;
  r.ReviewDeadlineUnix = 0;
  RETURN_IF_ERROR(SetRecord(ctx, r));
  ctx.EventManager().Emit(chain::Event{std::string(kEventRestore), {}}
                              .Add("record_id", r.RecordId)
                              .Add("intent_id", r.IntentId)
                              .Add("committee", r.Actor));
  return r;
}

}  // namespace zelk::ostrel
