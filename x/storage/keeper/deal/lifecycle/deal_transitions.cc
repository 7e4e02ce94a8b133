/*
 * Moves a stored intent between lifecycle states while keeping its active receipt rows and its
 * miners' byte counters in step. A transition reads the record, refuses a start state that does
 * not fit, gathers counter changes in a local ActiveProjection and hands it, with the edited
 * intent, to commitActiveProjection as the last store step. ExpireUploadStorage and SettleStorage
 * only decide whether an unfinalised intent may close and leave the work to
 * closeUnfinalizedStorage. TerminateStorage shares releaseReservations with that method but opens
 * no branch, so its caller must drop the writes of a failed call.
 */
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"

#include <algorithm>
#include <limits>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/intent_states.h"
#include "x/storage/keeper/deal/lifecycle/purge_queue.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr int64_t kMaxUnix = std::numeric_limits<int64_t>::max();

std::unexpected<core::Error> Invalid() { return core::Fail(ErrLifecycleTransition()); }
std::unexpected<core::Error> Broken() { return core::Fail(ErrActiveIndexInvariant()); }

// The result's order is removed receipts, restored receipts, removed bytes, restored bytes. Taking
// down 3 receipts of 900 bytes in total gives {3, 0, 900, 0}; Restored gives {0, 3, 0, 900} for
// the same change.
ActiveTransitionResult Removed(const ActiveChange& c) { return {c.receipts, 0, c.bytes, 0}; }
ActiveTransitionResult Restored(const ActiveChange& c) { return {0, c.receipts, 0, c.bytes}; }

}  // namespace

core::Result<Intent> ReadLifecycleIntent(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id) {
  ASSIGN_OR_RETURN(Found<Intent> in, GetIntent(k, ctx, intent_id));
  if (!in.found) return core::Fail(ErrLifecycleTransition());
  return std::move(in.value);
}

core::Result<ActiveTransitionResult> ExpireBilling(const Keeper& k, chain::Context& ctx,
                                                   const Hash& intent_id, int64_t now) {
  if (now <= 0) return Invalid();
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  if (intent.Status != kIntentStatusFinalized) return Invalid();
  // A repeated call lands here. Two kinds of reason fit expired storage: billing_expired, or a
  // governance reason that was already set when the billing ran out and was kept. An unset reason
  // contradicts what this method writes.
  if (intent.StorageStatus == kStorageStatusExpired) {
    if (GovernanceReason(intent.AccessReason) ||
        intent.AccessReason == kAccessReasonBillingExpired) {
      return ActiveTransitionResult{};
    }
    return Broken();
  }
  // An expiry of 0 means there is none to reach. The bound is inclusive: with an expiry of 1000, a
  // now of 999 is refused and 1000 is accepted.
  if (intent.StorageStatus != kStorageStatusActive || intent.ExpiresAtUnix == 0 ||
      now < intent.ExpiresAtUnix) {
    return Invalid();
  }
  ActiveProjection p;
  ASSIGN_OR_RETURN(ActiveChange removed, deactivateActiveReceipts(k, ctx, p, intent_id, intent));
  intent.StorageStatus = kStorageStatusExpired;
  // Only the index key goes. ExpiresAtUnix stays in the record, because RenewBillingState needs it
  // as the old expiry.
  RETURN_IF_ERROR(k.store(ctx).Delete(BillingExpiryKey(intent.ExpiresAtUnix, intent_id)));
  // A governance reason is not overwritten. Such a deal cannot be renewed until
  // ClearGovernanceReason has turned the hold into billing_expired, the one reason
  // RenewBillingState accepts.
  if (intent.AccessReason == 0) intent.AccessReason = kAccessReasonBillingExpired;
  RETURN_IF_ERROR(commitActiveProjection(k, ctx, p, intent_id, intent));
  return Removed(removed);
}

core::Result<ActiveTransitionResult> RenewBillingState(const Keeper& k, chain::Context& ctx,
                                                       const Hash& intent_id,
                                                       uint32_t duration_seconds, int64_t now) {
  if (duration_seconds == 0 || now <= 0) return Invalid();
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  const int64_t duration = duration_seconds;
  const int64_t old_expiry = intent.ExpiresAtUnix;
  // Subtracting the duration from the maximum tests the sum without overflowing. A deal that
  // expired under a governance hold is refused here because of its reason.
  if (intent.Status != kIntentStatusFinalized || intent.StorageStatus != kStorageStatusExpired ||
      intent.AccessReason != kAccessReasonBillingExpired || old_expiry == 0 || now < old_expiry ||
      old_expiry > kMaxUnix - duration) {
    return Invalid();
  }
  intent.StorageStatus = kStorageStatusActive;
  intent.AccessReason = 0;
  // The guard above leaves now at or past old_expiry, so the new term runs from now: expiry 1000,
  // now 1500 and duration 600 give 2100, not 1600. The bound is tested again because now can be
  // larger than the expiry tested before.
  const int64_t later = std::max(old_expiry, now);
  if (later > kMaxUnix - duration) return Invalid();
  intent.ExpiresAtUnix = later + duration;
  ActiveProjection p;
  // The intent passed in already has its active status, cleared reason and new expiry. Moving this
  // call above those assignments would show activateEligibleReceipts the expired deal.
  ASSIGN_OR_RETURN(ActiveChange added, activateEligibleReceipts(k, ctx, p, now, intent_id, intent));
  // The key is built from the saved old_expiry, as ExpiresAtUnix now holds the new time. The old
  // key can still exist when ClearGovernanceReason marked the deal expired before the billing
  // sweep reached it.
  RETURN_IF_ERROR(k.store(ctx).Delete(BillingExpiryKey(old_expiry, intent_id)));
  RETURN_IF_ERROR(commitActiveProjection(k, ctx, p, intent_id, intent));
  return Restored(added);
}

core::Result<ActiveTransitionResult> SetGovernanceAccessReason(const Keeper& k, chain::Context& ctx,
                                                               const Hash& intent_id,
                                                               uint8_t reason, int64_t now) {
  if (now <= 0 || !GovernanceReason(reason)) return Invalid();
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  // Storage must still be active, so a deal whose billing expired under a hold cannot have its
  // reason changed. One governance reason may replace another directly, with no release in
  // between.
  if (intent.Status != kIntentStatusFinalized || intent.StorageStatus != kStorageStatusActive ||
      intent.AccessReason == kAccessReasonBillingExpired) {
    return Invalid();
  }
  ActiveProjection p;
  ASSIGN_OR_RETURN(ActiveChange removed, deactivateActiveReceipts(k, ctx, p, intent_id, intent));
  // The deactivation above doubles as the check on a repeat. A deal already held for this reason
  // should have no active rows, so a removal count of zero leaves nothing to commit, while any
  // other count means the rows and the reason disagree.
  if (intent.AccessReason == reason) {
    if (removed.receipts == 0) return ActiveTransitionResult{};
    return core::Fail(Wrapf(ErrActiveIndexInvariant(), "active rows existed under stop reason %d",
                            {Dec(reason)}));
  }
  intent.AccessReason = reason;
  RETURN_IF_ERROR(commitActiveProjection(k, ctx, p, intent_id, intent));
  return Removed(removed);
}

core::Result<ActiveTransitionResult> ClearGovernanceReason(const Keeper& k, chain::Context& ctx,
                                                           const Hash& intent_id, int64_t now) {
  if (now <= 0) return Invalid();
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  if (intent.Status != kIntentStatusFinalized) return Invalid();
  // A finalised deal with no reason set counts as already released, whatever its storage status. A
  // billing_expired deal is refused on the next line, since lifting that takes a renewal.
  if (intent.AccessReason == 0) return ActiveTransitionResult{};
  if (!GovernanceReason(intent.AccessReason)) return Invalid();
  // The time test catches a deal whose expiry has come but which no billing sweep has marked yet.
  // With an expiry of 1000, a now of 1000 takes this path and 999 goes on to restore the deal.
  if (intent.StorageStatus == kStorageStatusExpired ||
      (intent.ExpiresAtUnix != 0 && now >= intent.ExpiresAtUnix)) {
    // Billing ran out during the hold: the deal stays dark until it is renewed. Its billing
    // index key stays; the billing sweep drops it once it finds the deal no longer active.
    RETURN_IF_ERROR(ensureNoActiveIndexes(k, ctx, intent_id, intent));
    ActiveProjection p;
    // The hold already took the active rows down, so nothing is removed here. The two checks
    // confirm that before the deal is marked expired, which is why the result is zero.
    RETURN_IF_ERROR(assertActiveProjectionZero(k, ctx, p, intent_id));
    intent.StorageStatus = kStorageStatusExpired;
    intent.AccessReason = kAccessReasonBillingExpired;
    RETURN_IF_ERROR(commitActiveProjection(k, ctx, p, intent_id, intent));
    return ActiveTransitionResult{};
  }
  if (intent.StorageStatus != kStorageStatusActive) return Invalid();
  // The reason is cleared before the activation so that activateEligibleReceipts sees the deal
  // without its hold.
  intent.AccessReason = 0;
  ActiveProjection p;
  ASSIGN_OR_RETURN(ActiveChange added, activateEligibleReceipts(k, ctx, p, now, intent_id, intent));
  RETURN_IF_ERROR(commitActiveProjection(k, ctx, p, intent_id, intent));
  return Restored(added);
}

core::Result<ActiveTransitionResult> ExpireUploadStorage(const Keeper& k, chain::Context& ctx,
                                                         const Hash& intent_id, int64_t now) {
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  if (UnfinalisedStatus(intent.Status)) {
    // An intent with a deadline of 0 is not expired here. Because the deadline must be positive, a
    // now that passes this test is positive too.
    if (intent.DeadlineUnix > 0 && now >= intent.DeadlineUnix) {
      return closeUnfinalizedStorage(k, ctx, intent_id, now, kIntentStatusExpired,
                                     kAccessReasonUploadExpired);
    }
    return Invalid();
  }
  if (intent.Status == kIntentStatusExpired) {
    if (intent.StorageStatus == kStorageStatusDeleted &&
        intent.AccessReason == kAccessReasonUploadExpired) {
      return ActiveTransitionResult{};
    }
    return Broken();
  }
  return Invalid();
}

core::Result<ActiveTransitionResult> SettleStorage(const Keeper& k, chain::Context& ctx,
                                                   const Hash& intent_id, int64_t now) {
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  // No deadline is tested, so an unfinalised intent can settle before its upload time is over. The
  // check on now sits in closeUnfinalizedStorage, so a finalised or already settled intent gets
  // its zero answer without it.
  if (UnfinalisedStatus(intent.Status)) {
    return closeUnfinalizedStorage(k, ctx, intent_id, now, kIntentStatusSettled,
                                   kAccessReasonRetentionClosed);
  }
  if (intent.Status == kIntentStatusFinalized) return ActiveTransitionResult{};
  if (intent.Status == kIntentStatusSettled) {
    if (intent.StorageStatus == kStorageStatusDeleted) return ActiveTransitionResult{};
    return Broken();
  }
  return Invalid();
}

core::Result<ActiveTransitionResult> closeUnfinalizedStorage(const Keeper& k, chain::Context& ctx,
                                                             const Hash& intent_id, int64_t now,
                                                             uint8_t new_status,
                                                             uint8_t access_reason) {
  if (now <= 0) return Invalid();
  // The changes go to bctx and reach ctx only at Write. A return before that drops the branch, and
  // with it the deleted keys and the purge entry.
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  // A read failure is reported as the transition's own error, not passed on.
  auto read = GetIntent(k, bctx, intent_id);
  if (!read || !read->found) return Invalid();
  Intent intent = std::move(read->value);
  // This path removes no active rows, so an intent that still had some would leave them behind
  // under deleted storage. Both checks must pass before anything is changed.
  RETURN_IF_ERROR(ensureNoActiveIndexes(k, bctx, intent_id, intent));
  RETURN_IF_ERROR(assertActiveProjectionZero(k, bctx, ActiveProjection{}, intent_id));
  ActiveProjection p;
  RETURN_IF_ERROR(releaseReservations(k, bctx, p, intent_id));
  intent.Status = new_status;
  intent.StorageStatus = kStorageStatusDeleted;
  intent.AccessReason = access_reason;
  // Only a settlement records its time; an upload expiry leaves TerminatedAtUnix as it was.
  if (new_status == kIntentStatusSettled) intent.TerminatedAtUnix = now;
  RETURN_IF_ERROR(deleteAutoFinalizeQueueForIntent(k, bctx, intent_id));
  RETURN_IF_ERROR(k.store(bctx).Delete(UploadDeadlineKey(intent.DeadlineUnix, intent_id)));
  RETURN_IF_ERROR(EnqueuePurge(k, bctx, intent_id));
  RETURN_IF_ERROR(commitActiveProjection(k, bctx, p, intent_id, intent));
  branch->Write();
  return ActiveTransitionResult{};
}

core::Result<ActiveTransitionResult> TerminateStorage(const Keeper& k, chain::Context& ctx,
                                                      const Hash& intent_id, int64_t now) {
  if (now <= 0) return Invalid();
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  if (intent.Status == kIntentStatusTerminated) {
    if (intent.StorageStatus == kStorageStatusTerminating) return ActiveTransitionResult{};
    return Broken();
  }
  // The access reason is not tested, so a deal under a governance hold can be terminated as well;
  // its reason is then replaced by owner_deleted.
  const bool live_deal =
      intent.Status == kIntentStatusFinalized && (intent.StorageStatus == kStorageStatusActive ||
                                                  intent.StorageStatus == kStorageStatusExpired);
  if (!UnfinalisedStatus(intent.Status) && !live_deal) return Invalid();
  ActiveProjection p;
  // The release and the deactivation gather into the same projection, so the single commit at the
  // end carries both sets of counter changes.
  RETURN_IF_ERROR(releaseReservations(k, ctx, p, intent_id));
  ASSIGN_OR_RETURN(ActiveChange removed, deactivateActiveReceipts(k, ctx, p, intent_id, intent));
  intent.Status = kIntentStatusTerminated;
  intent.StorageStatus = kStorageStatusTerminating;
  intent.AccessReason = kAccessReasonOwnerDeleted;
  intent.TerminatedAtUnix = now;
  auto store = k.store(ctx);
  if (intent.ExpiresAtUnix > 0) {
    RETURN_IF_ERROR(store.Delete(BillingExpiryKey(intent.ExpiresAtUnix, intent_id)));
  }
  RETURN_IF_ERROR(deleteAutoFinalizeQueueForIntent(k, ctx, intent_id));
  // A finalised deal's deadline key goes too: the upload-expiry sweep would only drop it once
  // its deadline came.
  RETURN_IF_ERROR(store.Delete(UploadDeadlineKey(intent.DeadlineUnix, intent_id)));
  RETURN_IF_ERROR(EnqueuePurge(k, ctx, intent_id));
  RETURN_IF_ERROR(commitActiveProjection(k, ctx, p, intent_id, intent));
  return Removed(removed);
}

core::Status releaseReservations(const Keeper& k, chain::Context& ctx, ActiveProjection& p,
                                 const Hash& intent_id) {
  ASSIGN_OR_RETURN(auto aggregates, aggregatesForIntent(k, ctx, intent_id));
  for (const auto& [miner_id, stored] : aggregates) {
    // The stored aggregate serves only to skip miners with nothing reserved. The figures changed
    // below are fetched through p, so that they build on changes already gathered there.
    if (stored.ReservedBytes == 0) continue;
    ASSIGN_OR_RETURN(Miner miner, activeMiner(k, ctx, p, miner_id));
    ASSIGN_OR_RETURN(MinerIntentAggregate aggregate,
                     activeAggregate(k, ctx, p, miner_id, intent_id));
    // Stops the subtraction from going below zero. A miner with 100 reserved bytes and an
    // aggregate of 30 ends at 70 and 0; a miner with only 20 fails the call.
    if (miner.ReservedBytes < aggregate.ReservedBytes) return core::Fail(ErrCapacityOverflow());
    miner.ReservedBytes -= aggregate.ReservedBytes;
    aggregate.ReservedBytes = 0;
    // Only the projection changes here; the store follows when the caller commits p. After a
    // failure p may cover just some of the miners, so it must not be committed.
    p.miners[miner_id] = miner;
    p.aggregates[miner_id] = aggregate;
  }
  return {};
}

}  // namespace zelk::storage::keeper
