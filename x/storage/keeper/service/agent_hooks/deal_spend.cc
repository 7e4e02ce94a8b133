// The spend rules of intents, upload sessions and deals.
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/service_fees.h"
#include "x/storage/keeper/service/agent_hooks/spend_rules.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/keeper/upload/intents/quote_create_intent.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper {

namespace {

using storage::AmountOrZero;
// An absent amount counts as 0, so optional fees and budgets can go straight into SpendSum.
core::BigInt AmountOrZero(const proto::BigIntField& f) { return f ? *f : core::BigInt(0); }

// Converts one computed charge; an amount that does not fit the framework's integer comes back as
// an error, not as a truncated value.
core::Result<chain::Int> AsSpend(const core::BigInt& v) { return chain::Int::FromBigInt(v); }

// The renewal of a session-paid intent at its session's frozen prices.
core::Result<chain::Int> sessionRenewSpend(const Keeper& k, chain::Context& ctx,
                                           const Intent& intent, uint32_t duration) {
  // A read error, an absent session, another owner's session and an inactive one all end in the
  // same error. The result and its found flag are tested before the record is looked at.
  auto got = GetUploadSession(k, ctx, intent.SessionID);
  if (!got || !got->found || got->value.Owner != intent.Owner ||
      got->value.Status != kSessionStatusActive) {
    return core::Fail(ErrUploadSessionInvalid());
  }
  const FeeSnapshot& snap = got->value.FeeSnapshot;
  // A maximum of 0 means no limit. With a maximum of 3600, a duration of 3600 passes and 3601 is
  // refused.
  if (snap.MaxIntentDurationSeconds >= 1 && snap.MaxIntentDurationSeconds < duration) {
    return core::Fail(ErrUploadSessionInvalid());
  }
  // The price comes from the snapshot stored in the session record, so this path never asks the
  // economics keeper for current prices.
  ASSIGN_OR_RETURN(core::BigInt fee,
                   snap.RequiredFee(static_cast<int64_t>(intent.FileSize), duration));
  return SpendSum(fee, AmountOrZero(snap.RenewFee));
}

}  // namespace

// The quote carries the checks and the prices; this rule adds its two fees and passes a quote
// error on unchanged.
core::Result<chain::Int> createIntentSpend(const Keeper& k, chain::Context& ctx,
                                           const MsgCreateIntent& msg) {
  ASSIGN_OR_RETURN(CreateIntentQuote q, QuoteCreateIntent(k, ctx, msg));
  return SpendSum(AmountOrZero(q.storage_fee), AmountOrZero(q.service_fee));
}

// Both budgets are in the message, so no keeper or context is needed. A FeeBudget of 700 with no
// GasBudget gives 700.
core::Result<chain::Int> createUploadSessionSpend(const MsgCreateUploadSession& msg) {
  return SpendSum(AmountOrZero(msg.FeeBudget), AmountOrZero(msg.GasBudget));
}

core::Result<chain::Int> renewDealSpend(const Keeper& k, chain::Context& ctx,
                                        const MsgRenewDeal& msg) {
  ASSIGN_OR_RETURN(Hash id, Hash32(msg.IntentId, "intent_id"));
  // A read error is not reported: the renewal is simply not possible.
  auto intent = GetIntent(k, ctx, id);
  if (!intent || !intent->found) return core::Fail(ErrLifecycleTransition());
  // This branch comes before requireEconomics, so a session-paid renewal is priced even when the
  // economics adapter is absent.
  if (intent->value.HasSession) {
    return sessionRenewSpend(k, ctx, intent->value, msg.DurationSeconds);
  }
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(RenewalQuote q,
                   economics->RenewQuote(ctx, static_cast<int64_t>(intent->value.FileSize),
                                         msg.DurationSeconds));
  return SpendSum(AmountOrZero(q.fee), AmountOrZero(q.service_fee));
}

core::Result<chain::Int> topUpPermanentFundSpend(const Keeper& k, chain::Context& ctx,
                                                 const MsgTopUpPermanentFund& msg) {
  ASSIGN_OR_RETURN(Hash id, Hash32(msg.IntentId, "intent_id"));
  // An absent amount stays empty here instead of becoming 0, which leaves the decision about it to
  // PermanentTopUpCharge.
  Amount amount;
  if (msg.Amount) amount = *msg.Amount;
  ASSIGN_OR_RETURN(core::BigInt charge, PermanentTopUpCharge(k, ctx, id, amount));
  return AsSpend(charge);
}

// The message supplies nothing but the intent id; TerminateCharge works out the fee from state.
core::Result<chain::Int> terminateDealSpend(const Keeper& k, chain::Context& ctx,
                                            const MsgTerminateDeal& msg) {
  ASSIGN_OR_RETURN(Hash id, Hash32(msg.IntentId, "intent_id"));
  ASSIGN_OR_RETURN(core::BigInt charge, TerminateCharge(k, ctx, id));
  return AsSpend(charge);
}

// Follows the same steps as terminateDealSpend, with SettleCharge supplying the amount.
core::Result<chain::Int> settleDealSpend(const Keeper& k, chain::Context& ctx,
                                         const MsgSettleDeal& msg) {
  ASSIGN_OR_RETURN(Hash id, Hash32(msg.IntentId, "intent_id"));
  ASSIGN_OR_RETURN(core::BigInt charge, SettleCharge(k, ctx, id));
  return AsSpend(charge);
}

}  // namespace zelk::storage::keeper
