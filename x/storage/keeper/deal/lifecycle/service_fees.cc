/*
 * Works out the flat fee of a lifecycle service, collects it, and previews it. One lookup chooses
 * between the session's snapshot and the current parameters, and both the charge and the previews
 * go through it, so they agree on the rate. The charge then decides who pays from the session's
 * status and writes the session. The previews read the intent, let its status decide between zero,
 * the fee and an error, and write nothing.
 */
#include "x/storage/keeper/deal/lifecycle/service_fees.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/intent_states.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Shared by the ownership check and the status switch of the charge, so both refuse with the same
// text.
core::Error SessionCannotPay() {
  return Wrapf(ErrUploadSessionInvalid(), "session cannot pay lifecycle service fee");
}

// The intent's session, which must exist and belong to the intent's owner.
core::Result<UploadSession> PayingSession(const Keeper& k, chain::Context& ctx,
                                          const Intent& intent) {
  // An error of the read itself is passed on unchanged; only a missing or foreign session becomes
  // SessionCannotPay.
  ASSIGN_OR_RETURN(Found<UploadSession> s, GetUploadSession(k, ctx, intent.SessionID));
  if (!s.found || s.value.Owner != intent.Owner) return core::Fail(SessionCannotPay());
  return std::move(s.value);
}

}  // namespace

core::Result<core::BigInt> lifecycleServiceFee(const Keeper& k, chain::Context& ctx,
                                               LifecycleServiceKind kind, const Intent& intent) {
  // Required even when the price comes from a session snapshot, so without an adapter a preview
  // fails just as the charge would.
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  if (intent.HasSession) {
    ASSIGN_OR_RETURN(UploadSession s, PayingSession(k, ctx, intent));
    const FeeSnapshot& snap = s.FeeSnapshot;
    // There is no default case: a value outside the enum leaves the switch and reaches the error
    // below it.
    switch (kind) {
      case LifecycleServiceKind::kTerminate:
        return AmountOrZero(snap.TerminateFee);
      case LifecycleServiceKind::kSettle:
        return AmountOrZero(snap.SettleFee);
      case LifecycleServiceKind::kPermanentTopUp:
        return AmountOrZero(snap.PermanentTopUpFee);
    }
    return core::Fail(ErrLifecycleTransition());
  }
  ASSIGN_OR_RETURN(LifecycleFees fees, econ->LifecycleServiceFees(ctx));
  switch (kind) {
    case LifecycleServiceKind::kTerminate:
      return AmountOrZero(fees.terminate);
    case LifecycleServiceKind::kSettle:
      return AmountOrZero(fees.settle);
    case LifecycleServiceKind::kPermanentTopUp:
      return AmountOrZero(fees.permanent_fund);
  }
  return core::Fail(ErrLifecycleTransition());
}

core::Result<core::BigInt> chargeLifecycleService(const Keeper& k, chain::Context& ctx,
                                                  LifecycleServiceKind kind, const Intent& intent) {
  ASSIGN_OR_RETURN(core::BigInt fee, lifecycleServiceFee(k, ctx, kind, intent));
  // A negative fee would raise the session's FeeRemaining in the subtraction below.
  if (fee < 0) return core::Fail(ErrLifecycleTransition());
  // Returns before the session's status is looked at, so a free service succeeds even for a status
  // that could not pay.
  if (fee == 0) return fee;
  // Needs no check of its own, because lifecycleServiceFee has already failed if there is no
  // adapter.
  EconomicsKeeper* econ = k.Economics();
  if (intent.HasSession) {
    ASSIGN_OR_RETURN(UploadSession s, PayingSession(k, ctx, intent));
    switch (s.Status) {
      case kSessionStatusClosed:
        break;  // the owner pays, below
      case kSessionStatusActive:
      case kSessionStatusCancelled:
      case kSessionStatusExpired: {
        // A fee equal to the remainder is accepted: 7 out of 7 leaves 0. There is no partial
        // payment, and a shortfall is not passed on to the owner.
        if (fee > AmountOrZero(s.FeeRemaining)) return core::Fail(ErrUploadSessionInvalid());
        s.FeeRemaining = AmountOrZero(s.FeeRemaining) - fee;
        RETURN_IF_ERROR(SetUploadSession(k, ctx, intent.SessionID, s));
        RETURN_IF_ERROR(econ->ChargeSessionLifecycleService(ctx, fee));
        return fee;
      }
      default:
        return core::Fail(SessionCannotPay());
    }
  }
  RETURN_IF_ERROR(econ->ChargeLifecycleService(ctx, intent.Owner, fee));
  return fee;
}

core::Result<core::BigInt> TerminateCharge(const Keeper& k, chain::Context& ctx,
                                           const Hash& intent_id) {
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  // A terminated intent costs nothing, so repeating the message is free. Settled and expired
  // intents fall to the default and are refused.
  switch (intent.Status) {
    case kIntentStatusTerminated:
      return core::BigInt(0);
    case kIntentStatusPending:
    case kIntentStatusCommitting:
    case kIntentStatusUploaded:
    case kIntentStatusFinalized:
      return lifecycleServiceFee(k, ctx, LifecycleServiceKind::kTerminate, intent);
    default:
      return core::Fail(ErrLifecycleTransition());
  }
}

core::Result<core::BigInt> SettleCharge(const Keeper& k, chain::Context& ctx,
                                        const Hash& intent_id) {
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  // A finalised intent previews as 0 here, although terminating it has a fee.
  switch (intent.Status) {
    case kIntentStatusFinalized:
    case kIntentStatusSettled:
      return core::BigInt(0);
    case kIntentStatusPending:
    case kIntentStatusCommitting:
    case kIntentStatusUploaded:
      return lifecycleServiceFee(k, ctx, LifecycleServiceKind::kSettle, intent);
    default:
      return core::Fail(ErrLifecycleTransition());
  }
}

// A permanent deal is recognised by a zero duration together with a zero expiry.
bool PermanentTopUpAllowed(const Intent& intent) {
  return intent.Status == kIntentStatusFinalized && intent.Policy.DurationSeconds == 0 &&
         intent.ExpiresAtUnix == 0 && intent.StorageStatus != kStorageStatusTerminating &&
         intent.StorageStatus != kStorageStatusDeleted;
}

core::Result<core::BigInt> PermanentTopUpCharge(const Keeper& k, chain::Context& ctx,
                                                const Hash& intent_id, const Amount& amount) {
  // Checked before the intent is read, so an unset, zero or negative amount fails whether or not
  // the intent exists.
  if (!amount || *amount <= 0) return core::Fail(ErrLifecycleTransition());
  ASSIGN_OR_RETURN(Intent intent, ReadLifecycleIntent(k, ctx, intent_id));
  if (!PermanentTopUpAllowed(intent)) return core::Fail(ErrLifecycleTransition());
  ASSIGN_OR_RETURN(core::BigInt fee,
                   lifecycleServiceFee(k, ctx, LifecycleServiceKind::kPermanentTopUp, intent));
  // An amount of 100 with a fee of 13 gives 113. The largest total accepted below is 2^256 - 1.
  const core::BigInt total = *amount + fee;
  // The chain's amounts are 256-bit integers.
  if (total >= (core::BigInt(1) << 256)) return core::Fail("permanent top-up charge overflows");
  return total;
}

}  // namespace zelk::storage::keeper
