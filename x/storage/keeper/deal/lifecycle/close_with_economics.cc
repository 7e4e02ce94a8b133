// Termination, settlement and upload expiry with their fee movements (deal_economics.h).
#include <map>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/deal_economics.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"
#include "x/storage/keeper/deal/lifecycle/intent_states.h"
#include "x/storage/keeper/deal/lifecycle/service_fees.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"
#include "x/storage/keeper/upload/finalize/session_slot.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// The intent read on a branch: any failure is the transition's own error.
core::Result<Intent> ReadOnBranch(const Keeper& k, chain::Context& bctx, const Hash& intent_id) {
  auto in = GetIntent(k, bctx, intent_id);
  // A failed read and a missing record give the same error, so the store's own error is not passed
  // on.
  if (!in || !in->found) return core::Fail(ErrLifecycleTransition());
  return std::move(in->value);
}

// Answers a repeated close from the stored record alone. RefundedFee is the total kept on the
// intent, while Compensation is 0 because this call pays no miner, whatever the first one paid.
LifecycleEconomicsResult RepeatAnswer(const Intent& intent) {
  LifecycleEconomicsResult r;
  r.RefundedFee = AmountOrZero(intent.RefundedFee);
  r.Compensation = core::BigInt(0);
  return r;
}

// The committed receipts of each miner of the intent, with the miners' addresses.
struct ReceiptHolders {
  std::map<uint32_t, uint16_t> counts;
  std::map<uint32_t, Address> addresses;
};

// Builds both maps with the same keys, so each count has an address to be paid at. One
// unregistered miner with committed receipts fails the whole closing.
core::Result<ReceiptHolders> Holders(const Keeper& k, chain::Context& ctx, const Hash& intent_id) {
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  ASSIGN_OR_RETURN(auto aggregates, aggregatesForIntent(k, ctx, intent_id));
  ReceiptHolders h;
  for (const auto& [miner_id, a] : aggregates) {
    // Skipped before the registry lookup, so a miner without committed receipts need not be
    // registered any more.
    if (a.CommittedReceipts == 0) continue;
    ASSIGN_OR_RETURN(Found<Miner> m, registry->GetMiner(ctx, miner_id));
    if (!m.found) return core::Fail(Errorf("miner %d not found", {Dec(miner_id)}));
    h.counts[miner_id] = a.CommittedReceipts;
    h.addresses[miner_id] = m.value.Address;
  }
  return h;
}

}  // namespace

// The status decides the path: unfinalised intents go to closeUnfinalizedWithEconomics, a
// terminated one is answered at once, and a finalised one is charged, refunded and terminated on a
// branch.
core::Result<LifecycleEconomicsResult> TerminateStorageWithEconomics(const Keeper& k,
                                                                     chain::Context& ctx,
                                                                     const Hash& intent_id,
                                                                     int64_t now) {
  ASSIGN_OR_RETURN(Intent first, ReadLifecycleIntent(k, ctx, intent_id));
  if (UnfinalisedStatus(first.Status)) {
    return closeUnfinalizedWithEconomics(k, ctx, intent_id, now,
                                         {.voluntary = true, .termination = true});
  }
  if (first.Status == kIntentStatusTerminated) {
    LifecycleEconomicsResult r;
    r.RefundedFee = AmountOrZero(first.RefundedFee);
    return r;
  }
  if (first.Status != kIntentStatusFinalized) return core::Fail(ErrLifecycleTransition());
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  // From here on all reads and writes use bctx. An early return leaves the branch unwritten, so
  // even the service charge does not reach ctx.
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  ASSIGN_OR_RETURN(Intent intent, ReadOnBranch(k, bctx, intent_id));
  ASSIGN_OR_RETURN(core::BigInt charged,
                   chargeLifecycleService(k, bctx, LifecycleServiceKind::kTerminate, intent));
  // Read while the tranches still stand: the adapter settles from them, and they are deleted
  // further down.
  ASSIGN_OR_RETURN(std::vector<DealReleaseTranche> tranches,
                   dealReleaseTranches(k, bctx, intent_id));
  ASSIGN_OR_RETURN(RefundAndFee settled,
                   econ->TerminateFinalized(bctx, core::HexEncode(intent_id), intent, tranches,
                                            intent.Policy.EarlyTerminationFeeBPS));
  const core::BigInt refund = AmountOrZero(settled.refund);
  const core::BigInt fee = AmountOrZero(settled.fee);
  // Guards the additions below: a negative refund would lower the stored totals instead of raising
  // them.
  if (refund < 0 || fee < 0) return core::Fail(ErrLifecycleTransition());
  if (refund > 0) {
    bool to_session = false;
    if (intent.HasSession) {
      // Read after the service charge so that a balance it may have changed is not overwritten
      // with an old one. A session that is missing or has another owner stops the termination; it
      // does not fall back to paying the owner.
      ASSIGN_OR_RETURN(Found<UploadSession> s, GetUploadSession(k, bctx, intent.SessionID));
      if (!s.found || s.value.Owner != intent.Owner) {
        return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session cannot terminate intent"));
      }
      // Only an active session takes the refund here. With any other status to_session stays false
      // and the owner is paid directly.
      if (s.value.Status == kSessionStatusActive) {
        s.value.FeeRemaining = AmountOrZero(s.value.FeeRemaining) + refund;
        RETURN_IF_ERROR(SetUploadSession(k, bctx, intent.SessionID, s.value));
        to_session = true;
      }
    }
    if (!to_session) RETURN_IF_ERROR(econ->RefundUnfinalized(bctx, intent.Owner, refund));
  }
  intent.LockedFee = core::BigInt(0);
  // Adds to what was refunded before: with 5 stored and a refund of 20 the intent keeps 25. This
  // call reports 20, and a repeated call reports the stored 25.
  intent.RefundedFee = AmountOrZero(intent.RefundedFee) + refund;
  // Stored before TerminateStorage, which is given only the id and so cannot see the fee fields of
  // this local copy.
  RETURN_IF_ERROR(SetIntent(k, bctx, intent_id, intent));
  RETURN_IF_ERROR(deleteDealReleaseState(k, bctx, intent_id, intent.ReleaseTrancheCount));
  ASSIGN_OR_RETURN(ActiveTransitionResult removed, TerminateStorage(k, bctx, intent_id, now));
  RETURN_IF_ERROR(GetIntent(k, bctx, intent_id));
  // The single point where the charge, the refund and the state changes reach ctx together;
  // nothing after it can fail.
  branch->Write();
  LifecycleEconomicsResult r;
  // Fills only the base part of the result with the transition's counts; the fee fields are set
  // separately below.
  static_cast<ActiveTransitionResult&>(r) = removed;
  r.RefundedFee = refund;
  r.Compensation = fee;
  r.TotalCharged = charged;
  return r;
}

// Only an unfinalised intent opens a branch and moves money. The other answers come from this
// first read and write nothing.
core::Result<LifecycleEconomicsResult> SettleStorageWithEconomics(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id,
                                                                  int64_t now) {
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  if (UnfinalisedStatus(intent.Status)) {
    return closeUnfinalizedWithEconomics(k, ctx, intent_id, now, {.voluntary = true});
  }
  if (intent.Status == kIntentStatusFinalized) {
    LifecycleEconomicsResult r;
    r.RefundedFee = core::BigInt(0);
    r.Compensation = core::BigInt(0);
    return r;
  }
  if (intent.Status == kIntentStatusSettled) return RepeatAnswer(intent);
  return core::Fail(ErrLifecycleTransition());
}

core::Result<LifecycleEconomicsResult> ExpireUploadStorageWithEconomics(const Keeper& k,
                                                                        chain::Context& ctx,
                                                                        const Hash& intent_id,
                                                                        int64_t now) {
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  if (UnfinalisedStatus(intent.Status)) {
    // The deadline second itself counts as past: with a deadline of 1000, now = 1000 closes and
    // now = 999 fails. A deadline of 0 or less never lets an upload expire through here.
    if (intent.DeadlineUnix > 0 && now >= intent.DeadlineUnix) {
      return closeUnfinalizedWithEconomics(k, ctx, intent_id, now, {.upload_expiry = true});
    }
    return core::Fail(ErrLifecycleTransition());
  }
  if (intent.Status == kIntentStatusExpired) return RepeatAnswer(intent);
  return core::Fail(ErrLifecycleTransition());
}

// Runs in a fixed order on one branch: service charge, settlement of the locked fee, refund, the
// intent's fee fields, the status transition and last the session's own bookkeeping. The flags in
// `how` pick the charge and the transition, and termination wins over upload_expiry if both are
// set.
core::Result<LifecycleEconomicsResult> closeUnfinalizedWithEconomics(const Keeper& k,
                                                                     chain::Context& ctx,
                                                                     const Hash& intent_id,
                                                                     int64_t now,
                                                                     UnfinalizedClosing how) {
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  ASSIGN_OR_RETURN(Intent intent, ReadOnBranch(k, bctx, intent_id));
  LifecycleEconomicsResult r;
  // An upload expiry alone skips the charge and leaves TotalCharged at its default; a termination
  // is charged as kTerminate, any other closing as kSettle.
  if (how.termination || !how.upload_expiry) {
    const LifecycleServiceKind kind =
        how.termination ? LifecycleServiceKind::kTerminate : LifecycleServiceKind::kSettle;
    ASSIGN_OR_RETURN(core::BigInt charged, chargeLifecycleService(k, bctx, kind, intent));
    r.TotalCharged = charged;
  }
  ASSIGN_OR_RETURN(ReceiptHolders holders, Holders(k, bctx, intent_id));
  // Read after the service charge, which may have drawn on the same session.
  std::optional<UploadSession> session;
  if (intent.HasSession) {
    ASSIGN_OR_RETURN(Found<UploadSession> s, GetUploadSession(k, bctx, intent.SessionID));
    // Wider than for a finalised deal: cancelled and expired sessions qualify too, so intents
    // still open under them can be closed and refunded.
    const bool takes_refund = s.value.Status == kSessionStatusActive ||
                              s.value.Status == kSessionStatusCancelled ||
                              s.value.Status == kSessionStatusExpired;
    // Checked even when the refund turns out to be 0. OpenIntents must be above 0, as this intent
    // should still be counted in it.
    if (!s.found || s.value.Owner != intent.Owner || s.value.OpenIntents == 0 || !takes_refund) {
      return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session cannot settle intent"));
    }
    session = std::move(s.value);
  }
  // The prices come from the session's snapshot when there is one; an intent without a session
  // passes null. The snapshot pointer refers to the local copy, which outlives the call.
  ASSIGN_OR_RETURN(RefundAndFee settled,
                   econ->SettleUnfinalized(bctx, core::HexEncode(intent_id), intent,
                                           session ? &session->FeeSnapshot : nullptr, how.voluntary,
                                           holders.counts, holders.addresses));
  const core::BigInt refund = AmountOrZero(settled.refund);
  const core::BigInt fee = AmountOrZero(settled.fee);
  // The whole locked fee must be accounted for: with 100 locked, a fee of 10 needs a refund of
  // exactly 90. Anything else would create or lose money once LockedFee is set to 0.
  if (refund < 0 || fee < 0 || refund + fee != AmountOrZero(intent.LockedFee)) {
    return core::Fail(
        Wrapf(ErrLifecycleTransition(), "unfinalized settlement does not conserve locked fee"));
  }
  if (refund > 0) {
    if (session) {
      // Returned to the session as spendable balance, with no transfer to the owner.
      session->FeeRemaining = AmountOrZero(session->FeeRemaining) + refund;
      RETURN_IF_ERROR(SetUploadSession(k, bctx, intent.SessionID, *session));
    } else {
      RETURN_IF_ERROR(econ->RefundUnfinalized(bctx, intent.Owner, refund));
    }
  }
  intent.LockedFee = core::BigInt(0);
  intent.PaidFee = AmountOrZero(intent.PaidFee) + fee;
  intent.RefundedFee = AmountOrZero(intent.RefundedFee) + refund;
  // The transitions below receive only the id, so the new fee fields must be in the store before
  // they run.
  RETURN_IF_ERROR(SetIntent(k, bctx, intent_id, intent));
  ActiveTransitionResult counts;
  if (how.termination) {
    ASSIGN_OR_RETURN(counts, TerminateStorage(k, bctx, intent_id, now));
  } else if (how.upload_expiry) {
    ASSIGN_OR_RETURN(counts, ExpireUploadStorage(k, bctx, intent_id, now));
  } else {
    ASSIGN_OR_RETURN(counts, SettleStorage(k, bctx, intent_id, now));
  }
  // Read again because the transition worked on the stored record, not on the local copy;
  // settleSessionIntent is handed the closed state. It is called for intents without a session
  // too.
  ASSIGN_OR_RETURN(Found<Intent> closed, GetIntent(k, bctx, intent_id));
  RETURN_IF_ERROR(settleSessionIntent(k, bctx, now, intent_id, closed.value));
  branch->Write();
  static_cast<ActiveTransitionResult&>(r) = counts;
  r.RefundedFee = refund;
  r.Compensation = fee;
  return r;
}

}  // namespace zelk::storage::keeper
