/*
 * Runs the lifecycle work at the end of a block and holds the two sweeps that expire uploads and
 * billing from time-ordered indexes. Both describe their index in a DueIndex and pass Sweep a
 * callback, which compares the stored intent with the row and either runs the transition or
 * reports the row as stale. ProcessLifecycleBlock wraps each step in a named block entry, stores
 * its count on success and keeps the first error while later steps go on.
 */
#include "x/storage/keeper/deal/lifecycle/lifecycle_sweep.h"

#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/chain/block_entry.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/block_entry_events.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/due_index_walk.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/deal_economics.h"
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"
#include "x/storage/keeper/deal/lifecycle/intent_states.h"
#include "x/storage/keeper/upload/sessions/session_messages.h"

namespace zelk::storage::keeper {

namespace {

// Every malformed row of both indexes is the transition error.
core::Error MalformedRow(DueRowFault, core::ByteView) { return ErrLifecycleTransition(); }

// The id is what the key holds after its time. The copy takes its length from the row, so it
// relies on the key length set in the DueIndex to leave no more than a Hash.
Hash IntentOf(const DueRow& row) {
  Hash id{};
  core::ByteView rest = row.Rest();
  std::copy(rest.begin(), rest.end(), id.begin());
  return id;
}

// Walks `index` and acts on each due row: `act` gives true when it handled the row (counted),
// false when the row is stale (deleted).
template <typename Act>
SweepOutcome Sweep(const Keeper& k, chain::Context& ctx, const DueIndex& index, int64_t now,
                   uint32_t limit, Act act) {
  SweepOutcome out;
  if (now <= 0) {
    out.status = core::Fail(ErrLifecycleTransition());
    return out;
  }
  auto store = k.store(ctx);
  // The due rows are gathered before the first is acted on, so deletions in the loop cannot
  // disturb the walk. An error while gathering ends the sweep before it has changed anything.
  auto rows =
      CollectDueRows(store, index, now, limit == 0 ? kLifecycleSweepLimit : limit, &MalformedRow);
  if (!rows) {
    out.status = core::Fail(rows.error());
    return out;
  }
  for (const DueRow& row : *rows) {
    const Hash intent_id = IntentOf(row);
    // Each intent is read just before its row is handled, so changes made for earlier rows are
    // seen.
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
    // No key is deleted here for a handled row. The transition has to drop it, as ExpireBilling
    // does with its billing key.
    if (*acted) {
      ++out.count;
      continue;
    }
    // A stale row left in place would take up part of the limit again in later blocks. With 64
    // rows gathered and 10 of them stale, the count is 54.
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
  return Sweep(k, ctx, index, now, limit,
               [&](const Hash& id, const Found<Intent>& in, int64_t time) -> core::Result<bool> {
                 const Intent& i = in.value;
                 // The row's time must equal the deadline in the record; after a change of
                 // deadline the old row no longer speaks for the intent. The found test comes
                 // first, so the fields of a missing intent are not read.
                 if (!in.found || !UnfinalisedStatus(i.Status) || i.DeadlineUnix != time ||
                     now < i.DeadlineUnix) {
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
                 // A deal under a governance hold still has active storage and is expired here
                 // too, keeping its reason. A deal that ClearGovernanceReason already marked
                 // expired fails the last test, and its leftover key is deleted as stale.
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
  // Each sweep is an entry of its own: one that fails is named in the block and the others
  // still run; the outcome keeps the first failure.
  auto entry = [&](std::string_view name, const chain::BlockEntryStep& step) {
    // A true out.status means no failure so far, so a later error does not replace the first one.
    core::Status done = chain::RunBlockEntry(ctx, kEndBlockStepFailedEvent, name, step);
    if (!done && out.status) out.status = std::move(done);
  };
  // Counts are taken only from sweeps whose branch was written.
  auto counted = [](auto& field, auto sweep) -> chain::BlockEntryStep {
    return [&field, sweep](chain::Context& b) -> core::Status {
      // A failed sweep returns here, before the assignment, so its field stays 0. The field is
      // held by reference and must outlive the step; it does, as it belongs to out.
      ASSIGN_OR_RETURN(auto n, sweep(b));
      field = static_cast<std::remove_reference_t<decltype(field)>>(n);
      return {};
    };
  };
  // Finalisation comes before the upload sweep, so an intent finalised in this pass is no longer
  // unfinalised when its deadline row is examined.
  entry("AutoFinalize", counted(c.Finalized, [&](chain::Context& b) -> core::Result<uint16_t> {
          ASSIGN_OR_RETURN(AutoFinalizeBlockResult r, auto_finalizer.ProcessBlock(k, b));
          return r.Finalized;
        }));
  entry("SweepMinerRedemptions",
        counted(c.RedeemedMiners, [&](chain::Context& b) -> core::Result<uint32_t> {
          ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
          return registry->SweepMinerRedemptions(b, now, 0);
        }));
  // Sweeps that stop at a failure keep what they did before it only when they succeed.
  auto swept = [](SweepOutcome o) -> core::Result<uint32_t> {
    // The partial count is discarded: five intents handled before an error on the sixth are
    // reported as the error alone.
    if (!o.status) return core::Fail(o.status.error());
    return o.count;
  };
  entry("SweepExpiredUploads",
        counted(c.ExpiredUploads, [&](chain::Context& b) -> core::Result<uint32_t> {
          // Tests only that the adapter exists. Without it the upload, session, billing and
          // subsidy entries each fail, and the outcome keeps the earliest error.
          RETURN_IF_ERROR(k.requireEconomics());
          return swept(SweepExpiredUploadsWithEconomics(k, b, now, kLifecycleSweepLimit));
        }));
  entry("ExpireDueUploadSessions",
        counted(c.ExpiredSessions, [&](chain::Context& b) -> core::Result<uint32_t> {
          RETURN_IF_ERROR(k.requireEconomics());
          return ExpireDueUploadSessionsWithEconomics(k, b, now, kLifecycleSweepLimit);
        }));
  entry("SweepExpiredBilling",
        counted(c.ExpiredBilling, [&](chain::Context& b) -> core::Result<uint32_t> {
          // ExpireBilling itself uses no economics adapter, yet without one billing does not
          // expire in this pass.
          RETURN_IF_ERROR(k.requireEconomics());
          return swept(SweepExpiredBilling(k, b, now, kLifecycleSweepLimit));
        }));
  entry("SweepPermanentSubsidies",
        counted(c.PermanentSubsidies, [&](chain::Context& b) -> core::Result<uint32_t> {
          ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
          return econ->SweepPermanentSubsidies(b, now, kLifecycleSweepLimit);
        }));
  // Purges run last, after the sweeps that can close intents and queue them for purging.
  entry("SweepPurges", counted(c.PurgedIntents, [&](chain::Context& b) -> core::Result<uint32_t> {
          ASSIGN_OR_RETURN(AssuranceKeeper * assurance, k.requireAssurance());
          return assurance->SweepPurges(b, kLifecycleSweepLimit);
        }));
  return out;
}

}  // namespace zelk::storage::keeper
