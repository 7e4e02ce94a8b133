// The state transitions of an intent after its creation that move no coins: billing expiry
// and renewal, governance holds and their release, upload expiry, settlement of an unfinalised
// intent, and termination.
//
// An intent's state is (Status, StorageStatus, AccessReason). Every transition checks the
// triple, changes it, keeps the active rows and the miners' and aggregates' counters in step
// through one ActiveProjection (receipts/active_projection.h), drops the time-index keys that
// would fire for it and queues a closed intent for purging. The intent record is written only
// by commitActiveProjection. Expired (6), terminated (7) and settled (8) are final.
//
// A repeat of a finished transition succeeds with a zero result and writes nothing while the
// companion status bytes match the finished state; when they do not, "active index invariant
// is broken". A state a transition may not start from, a missing intent or an argument out of
// range is "intent lifecycle transition is invalid". No transition reads a clock: `now` is the
// block time in Unix seconds.
//
// ExpireBilling, RenewBillingState and TerminateStorage write their index deletions (and, for
// termination, the queue removal and the purge entry) into the caller's context before the
// projection's commit, and run inside the caller's branch; closeUnfinalizedStorage opens a
// branch of its own and leaves nothing behind on failure.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/deal/lifecycle/transition_results.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// (finalized, active) with an expiry reached -> storage expired; an unset reason becomes
// billing_expired.
core::Result<ActiveTransitionResult> ExpireBilling(const Keeper& k, chain::Context& ctx,
                                                   const Hash& intent_id, int64_t now);
// (finalized, expired, billing_expired) -> (finalized, active, none), expiring at now +
// duration. The old expiry's index key is deleted; the caller writes the new one.
core::Result<ActiveTransitionResult> RenewBillingState(const Keeper& k, chain::Context& ctx,
                                                       const Hash& intent_id,
                                                       uint32_t duration_seconds, int64_t now);
// A governance hold (reason 1..3) on a live deal: its active rows are removed.
core::Result<ActiveTransitionResult> SetGovernanceAccessReason(const Keeper& k, chain::Context& ctx,
                                                               const Hash& intent_id,
                                                               uint8_t reason, int64_t now);
// Releases a governance hold: the deal serves again, or, when its billing ran out during the
// hold, becomes billing-expired.
core::Result<ActiveTransitionResult> ClearGovernanceReason(const Keeper& k, chain::Context& ctx,
                                                           const Hash& intent_id, int64_t now);
// An unfinalised intent past its upload deadline -> (expired, deleted, upload_expired).
core::Result<ActiveTransitionResult> ExpireUploadStorage(const Keeper& k, chain::Context& ctx,
                                                         const Hash& intent_id, int64_t now);
// The owner closes an unfinalised intent -> (settled, deleted, retention_closed); a finalised
// deal is answered with zeros.
core::Result<ActiveTransitionResult> SettleStorage(const Keeper& k, chain::Context& ctx,
                                                   const Hash& intent_id, int64_t now);
// Ends an unfinalised intent or a finalised deal with active or expired storage ->
// (terminated, terminating, owner_deleted).
core::Result<ActiveTransitionResult> TerminateStorage(const Keeper& k, chain::Context& ctx,
                                                      const Hash& intent_id, int64_t now);
// The common end of an unfinalised intent, in a branch of its own: reservations released,
// auto-finalize entry and deadline key removed, purge queued.
core::Result<ActiveTransitionResult> closeUnfinalizedStorage(const Keeper& k, chain::Context& ctx,
                                                             const Hash& intent_id, int64_t now,
                                                             uint8_t new_status,
                                                             uint8_t access_reason);
// Gathers into `p` the return of every byte the intent reserved on its miners. "capacity
// counter overflow" when a miner holds fewer reserved bytes than the intent's aggregate says.
core::Status releaseReservations(const Keeper& k, chain::Context& ctx, ActiveProjection& p,
                                 const Hash& intent_id);

}  // namespace zelk::storage::keeper
