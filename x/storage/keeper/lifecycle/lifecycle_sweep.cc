/*
 * Runs the lifecycle work of a block in a fixed order: automatic finalisation, miner redemptions,
 * expired uploads, expired sessions, expired billing, permanent subsidies and purges. The upload
 * and billing steps share Sweep, which gathers due index rows and lets a callback compare each
 * with the stored intent before acting. Index rows are thus hints and the intent record decides.
 * The first failure ends the block's work; the counts gathered so far are returned with it, and
 * earlier writes to ctx are not undone here.
 */
#include "x/storage/keeper/lifecycle/lifecycle_sweep.h"

#include <vector>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/base/keeper_errors.h"
#include "x/storage/keeper/keys/intent_keys.h"
#include "x/storage/keeper/lifecycle/deal_economics.h"
#include "x/storage/keeper/lifecycle/deal_transitions.h"
#include "x/storage/keeper/sessions/session_messages.h"
#include "x/storage/keeper/state/due_index_walk.h"
#include "x/storage/keeper/state/intent_records.h"

namespace zelk::storage::keeper {

namespace {

// Every malformed row of both indexes is the transition error.
core::Error MalformedRow(DueRowFault, core::ByteView) { return ErrLifecycleTransition(); }

// The copy length comes from the row, so the part of the key after the time must not be longer
// than a Hash.
Hash IntentOf(const DueRow& row) {
  Hash id{};
  core::ByteView rest = row.Rest();
  std::copy(rest.begin(), rest.end(), id.begin());
  return id;
}

bool Unfinalised(uint8_t status) {
  return status == kIntentStatusPending || status == kIntentStatusCommitting ||
         status == kIntentStatusUploaded;
}

// Walks `index` and acts on each due row: `act` gives true when it handled the row (counted),
// false when the row is stale (deleted).
template <typename Act>
SweepOutcome Sweep(const Keeper& k, chain::Context& ctx, const DueIndex& index, int64_t now,
                   uint32_t limit, Act act) {
  SweepOutcome out;
  // Rejected before the store is touched, so a missing or negative block time cannot make rows
  // look due or stale.
  if (now <= 0) {
    out.status = core::Fail(ErrLifecycleTransition());
    return out;
  }
  auto store = k.store(ctx);
  // Rows are gathered up front because both the callback and the deletion below may change the
  // index. A limit of 0 stands for the default, not for no work.
  auto rows =
      CollectDueRows(store, index, now, limit == 0 ? kLifecycleSweepLimit : limit, &MalformedRow);
  if (!rows) {
    out.status = core::Fail(rows.error());
    return out;
  }
  for (const DueRow& row : *rows) {
    const Hash intent_id = IntentOf(row);
    // Read afresh for each row, so that changes made while handling an earlier row are seen. A
    // missing intent is no error here: the callback gets it with found false and must test that
    // before using the value.
    auto read = GetIntent(k, ctx, intent_id);
    if (!read) {
      out.status = core::Fail(read.error());
      return out;
    }
    core::Result<bool> acted = act(intent_id, *read, row.time);
    if (!acted) {
      out.status = core::Fail(acted.error());
      return out;
    }
    // A handled row is not deleted here. If the action leaves it behind, a later sweep meets it
    // again and drops it as stale once the intent's status has moved on.
    if (*acted) {
      ++out.count;
      continue;
    }
    // Stale rows are removed without being counted: five rows of which two are stale give a count
    // of 3.
    if (auto st = store.Delete(row.key); !st) {
      out.status = st;
      return out;
    }
  }
  return out;
}

}  // namespace

SweepOutcome SweepExpiredUploadsWithEconomics(const Keeper& k, chain::Context& ctx, int64_t now,
                                              uint32_t limit) {
  const DueIndex index{UploadDeadlinePrefix(), kUploadDeadlineKeyLen, /*check_time=*/true,
                       /*marker_value=*/true, /*strictly_before=*/false};
  return Sweep(
      k, ctx, index, now, limit,
      [&](const Hash& id, const Found<Intent>& in, int64_t time) -> core::Result<bool> {
        const Intent& i = in.value;
        // The row must carry the intent's present deadline. If the deadline is now 200, a row for
        // 100 is stale and must not expire the upload. At now equal to the deadline the upload
        // does expire.
        if (!in.found || !Unfinalised(i.Status) || i.DeadlineUnix != time || now < i.DeadlineUnix) {
          return false;
        }
        RETURN_IF_ERROR(ExpireUploadStorageWithEconomics(k, ctx, id, now));
        return true;
      });
}

SweepOutcome SweepExpiredBilling(const Keeper& k, chain::Context& ctx, int64_t now,
                                 uint32_t limit) {
  // Times are read as signed values and not checked: a negative one is simply due.
  const DueIndex index{BillingExpiryPrefix(), kBillingExpiryKeyLen, /*check_time=*/false,
                       /*marker_value=*/false, /*strictly_before=*/false};
  return Sweep(k, ctx, index, now, limit,
               [&](const Hash& id, const Found<Intent>& in, int64_t time) -> core::Result<bool> {
                 const Intent& i = in.value;
                 // Paying for more time moves the expiry, so a row for 500 on a deal that now ends
                 // at 900 is dropped without ending the billing. Storage that is no longer active
                 // is not expired a second time.
                 if (!in.found || i.Status != kIntentStatusFinalized || i.ExpiresAtUnix != time ||
                     i.StorageStatus != kStorageStatusActive) {
                   return false;
                 }
                 RETURN_IF_ERROR(ExpireBilling(k, ctx, id, now));
                 return true;
               });
}

LifecycleBlockOutcome ProcessLifecycleBlock(const Keeper& k, chain::Context& ctx, int64_t now,
                                            const AutoFinalizer& auto_finalizer) {
  LifecycleBlockOutcome out;
  LifecycleBlockResult& c = out.counts;
  // Comes before the upload sweep, so an intent finalised in this block no longer counts as
  // unfinalised when that sweep reads it.
  auto finalized = auto_finalizer.ProcessBlock(k, ctx);
  if (!finalized) {
    out.status = core::Fail(finalized.error());
    return out;
  }
  c.Finalized = finalized->Finalized;

  // Returns a copy of out, so counts set before the call reach the caller together with the error.
  auto fail = [&](core::Error e) {
    out.status = core::Fail(std::move(e));
    return out;
  };
  auto registry = k.requireRegistry();
  if (!registry) return fail(registry.error());
  auto redeemed = (*registry)->SweepMinerRedemptions(ctx, now, 0);
  if (!redeemed) return fail(redeemed.error());
  c.RedeemedMiners = *redeemed;

  // Fetched ahead of its first use in the subsidy step, so that a missing adapter stops the
  // block's work before any upload, session or billing is expired.
  auto econ = k.requireEconomics();
  if (!econ) return fail(econ.error());

  SweepOutcome uploads = SweepExpiredUploadsWithEconomics(k, ctx, now, kLifecycleSweepLimit);
  // Stored before the status is tested, because a sweep that fails part way still reports the rows
  // it handled.
  c.ExpiredUploads = uploads.count;
  if (!uploads.status) return fail(uploads.status.error());

  // Unlike the two sweeps around it, this gives either a count or an error, so after a failure
  // ExpiredSessions keeps its initial value.
  auto sessions = ExpireDueUploadSessionsWithEconomics(k, ctx, now, kLifecycleSweepLimit);
  if (!sessions) return fail(sessions.error());
  c.ExpiredSessions = *sessions;

  SweepOutcome billing = SweepExpiredBilling(k, ctx, now, kLifecycleSweepLimit);
  c.ExpiredBilling = billing.count;
  if (!billing.status) return fail(billing.status.error());

  auto subsidies = (*econ)->SweepPermanentSubsidies(ctx, now, kLifecycleSweepLimit);
  if (!subsidies) return fail(subsidies.error());
  c.PermanentSubsidies = *subsidies;

  auto assurance = k.requireAssurance();
  if (!assurance) return fail(assurance.error());
  auto purged = (*assurance)->SweepPurges(ctx, kLifecycleSweepLimit);
  if (!purged) return fail(purged.error());
  c.PurgedIntents = *purged;
  return out;
}

}  // namespace zelk::storage::keeper
