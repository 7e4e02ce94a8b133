// The paid renewal of an expired term deal (deal_economics.h).
#include <limits>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/deal_economics.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"
#include "x/storage/keeper/upload/finalize/session_slot.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/miner_fee_shares.h"

namespace zelk::storage::keeper {

namespace {

// What the renewed period costs and how its fee is split.
struct RenewalTerms {
  // The storage price of the period. It is settled in full and split by the shares below, while
  // service_fee is charged beside it and never enters the settlement.
  core::BigInt fee;
  core::BigInt service_fee;
  uint32_t foundation_bps = 0;
  uint32_t validator_bps = 0;
  uint32_t retrieval_bps = 0;
  // Must be positive. The charge functions copy it unchecked, and RenewBillingWithEconomics
  // refuses zero or less before it settles.
  int64_t release_epoch = 0;
};

// A zero DurationSeconds is a permanent deal, which has no period to renew. The access reason must
// be billing expiry as well, and the expiry second itself already counts as expired.
bool RenewableDeal(const Intent& in, int64_t now) {
  return in.Status == kIntentStatusFinalized && in.Policy.DurationSeconds != 0 &&
         in.StorageStatus == kStorageStatusExpired &&
         in.AccessReason == kAccessReasonBillingExpired && in.ExpiresAtUnix != 0 &&
         now >= in.ExpiresAtUnix;
}

// An unset amount is refused instead of being read as zero, so a missing price cannot pass for a
// free renewal. A set zero is accepted.
bool UsableAmount(const Amount& a) { return a.has_value() && *a >= 0; }

// The session pays at its snapshot's prices out of its FeeRemaining.
core::Result<RenewalTerms> ChargeSession(const Keeper& k, chain::Context& ctx, const Intent& intent,
                                         uint32_t duration) {
  // A failed read, a missing session, another owner and an inactive session all end in the same
  // error; the read's own error is not passed on.
  auto got = GetUploadSession(k, ctx, intent.SessionID);
  if (!got || !got->found || got->value.Owner != intent.Owner ||
      got->value.Status != kSessionStatusActive) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session cannot renew intent"));
  }
  UploadSession s = std::move(got->value);
  const FeeSnapshot& snap = s.FeeSnapshot;
  // A maximum of 0 in the snapshot means that it sets no limit on the duration.
  if (snap.MaxIntentDurationSeconds > 0 && snap.MaxIntentDurationSeconds < duration) {
    return core::Fail(ErrUploadSessionInvalid());
  }
  ASSIGN_OR_RETURN(core::BigInt fee,
                   snap.RequiredFee(static_cast<int64_t>(intent.FileSize), duration));
  if (fee < 0 || !UsableAmount(snap.RenewFee)) return core::Fail(ErrLifecycleTransition());
  const core::BigInt service = *snap.RenewFee;
  // An unset FeeRemaining counts as zero, so any positive charge then fails the test below.
  const core::BigInt remaining = s.FeeRemaining.value_or(core::BigInt(0));
  // Fee and service fee must fit together: with 10000 and 30, a remainder of 10030 passes and
  // leaves 0, while 10029 is refused.
  if (fee + service > remaining) return core::Fail(ErrUploadSessionInvalid());
  s.FeeRemaining = remaining - (fee + service);
  // The adapter is charged before the reduced session is stored. Both act on the caller's branch,
  // so an error in either one must reach the caller, which then returns without writing the
  // branch.
  RETURN_IF_ERROR(k.Economics()->ChargeSessionRenew(ctx, intent.SessionID, fee, service));
  RETURN_IF_ERROR(SetUploadSession(k, ctx, intent.SessionID, s));
  return RenewalTerms{fee,
                      service,
                      snap.FoundationShareBps,
                      snap.ValidatorShareBps,
                      snap.RetrievalShareBps,
                      snap.ReleaseEpochSeconds};
}

// The owner pays at the current parameters' prices.
core::Result<RenewalTerms> ChargeOwner(const Keeper& k, chain::Context& ctx, const Intent& intent,
                                       uint32_t duration) {
  EconomicsKeeper* econ = k.Economics();
  ASSIGN_OR_RETURN(RenewalQuote q,
                   econ->RenewQuote(ctx, static_cast<int64_t>(intent.FileSize), duration));
  // This check also guards the dereferences of q.fee and q.service_fee in the returned terms.
  if (!UsableAmount(q.fee) || !UsableAmount(q.service_fee)) {
    return core::Fail(ErrLifecycleTransition());
  }
  // The shares and the release epoch come from the current policy, where a session-backed renewal
  // takes them from its snapshot.
  ASSIGN_OR_RETURN(FinalizePolicyTerms policy, econ->FinalizePolicy(ctx));
  RETURN_IF_ERROR(econ->ChargeRenew(ctx, intent.Owner, q.fee, q.service_fee));
  return RenewalTerms{*q.fee,
                      *q.service_fee,
                      policy.foundation_share_bps,
                      policy.validator_share_bps,
                      policy.retrieval_share_bps,
                      policy.release_epoch_seconds};
}

// Tranche number ReleaseTrancheCount: the miner pool spread over the renewed period among the
// miners by committed receipts, first released one epoch after its start.
core::Status WriteRenewalTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                 Intent& intent, uint32_t duration, const core::BigInt& pool,
                                 int64_t release_epoch) {
  ASSIGN_OR_RETURN(CommittedReceiptCounts counts, committedReceiptCounts(k, ctx, intent_id));
  // Without committed receipts there is nobody to share the pool. The upper bound keeps the cast
  // to uint16_t below from cutting the total short.
  if (counts.total == 0 || counts.total > 65'535) return core::Fail(ErrReleaseTrancheInvariant());
  ASSIGN_OR_RETURN(std::vector<DealReleaseShare> shares,
                   MinerFeeShares(pool, counts.per_miner, static_cast<uint16_t>(counts.total)));
  DealReleaseTranche t;
  // The intent passed in must already carry its renewed expiry, because the start is derived from
  // it: renewed at time N for 2000 seconds, it expires at N + 2000 and the tranche starts at N.
  t.StartUnix = intent.ExpiresAtUnix - duration;
  t.EndUnix = intent.ExpiresAtUnix;
  t.ReleaseEpochSeconds = release_epoch;
  t.Total = pool;
  t.Released = core::BigInt(0);
  t.Shares = std::move(shares);
  // The intent goes in by mutable reference, and the caller stores it afterwards, so changes made
  // to it here end up in that write.
  return appendDeferredTranche(k, ctx, intent_id, intent, t);
}

}  // namespace

// Works in a fixed order: charge the payer, split and settle the fee, restore the deal's state,
// then add the expiry row, the miners' tranche and the paid fee. The result is filled in only
// after the branch is written.
core::Result<LifecycleEconomicsResult> RenewBillingWithEconomics(const Keeper& k,
                                                                 chain::Context& ctx,
                                                                 const Hash& intent_id,
                                                                 uint32_t duration_seconds,
                                                                 int64_t now) {
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  if (duration_seconds == 0 || duration_seconds > kMaxRenewalSeconds || now <= 0) {
    return core::Fail(ErrLifecycleTransition());
  }
  // Every read and write below goes through this branch. Each early return skips Write(), so a
  // renewal that fails after the charge leaves none of its changes in ctx.
  auto branch = k.cacheContext(ctx);
  chain::Context& bctx = branch->Ctx();
  auto read = GetIntent(k, bctx, intent_id);
  if (!read || !read->found || !RenewableDeal(read->value, now)) {
    return core::Fail(ErrLifecycleTransition());
  }
  const Intent& before = read->value;
  ASSIGN_OR_RETURN(RenewalTerms terms, before.HasSession
                                           ? ChargeSession(k, bctx, before, duration_seconds)
                                           : ChargeOwner(k, bctx, before, duration_seconds));
  // A scratch copy that feeds the new fee to the split as if it were locked. It is never stored;
  // the stored intent is read again further down.
  Intent priced = before;
  priced.LockedFee = terms.fee;
  // A window of 1: a term deal sets nothing aside for the permanent fund.
  ASSIGN_OR_RETURN(FinalizeEconomics e,
                   FinalizeEconomicsForIntent(terms.foundation_bps, terms.validator_bps,
                                              terms.retrieval_bps, terms.release_epoch, 1, priced));
  // With a fee of 10000 and shares of 1000, 500 and 500 basis points, the beneficiaries take 2000
  // and the pool is 8000.
  const core::BigInt pool = e.MinerPool.value_or(core::BigInt(0));
  if (pool < 0 || e.PermanentReserve.value_or(core::BigInt(0)) < 0 || terms.release_epoch <= 0) {
    return core::Fail(ErrFinalizeEconomicsInvalid());
  }
  FinalizeSettlement settlement{terms.fee,           e.PermanentReserve,
                                e.MinerPool,         terms.foundation_bps,
                                terms.validator_bps, terms.retrieval_bps};
  ASSIGN_OR_RETURN(SettledFee settled,
                   econ->SettleFinalize(bctx, core::HexEncode(intent_id), settlement));
  const core::BigInt paid = settled.paid_fee.value_or(core::BigInt(0));
  // The whole fee has to come back as paid with nothing refunded, since the pool was computed from
  // the full fee. The count must leave room for one more tranche, or its increment would wrap to
  // 0.
  if (paid != terms.fee || settled.refunded_fee.value_or(core::BigInt(0)) != 0 ||
      before.ReleaseTrancheCount == std::numeric_limits<uint32_t>::max()) {
    return core::Fail(ErrReleaseTrancheInvariant());
  }
  ASSIGN_OR_RETURN(ActiveTransitionResult restored,
                   RenewBillingState(k, bctx, intent_id, duration_seconds, now));
  // RenewBillingState has stored a new expiry by now. Carrying on with the earlier copy would
  // overwrite that when the intent is saved below.
  ASSIGN_OR_RETURN(Found<Intent> renewed, GetIntent(k, bctx, intent_id));
  if (!renewed.found) return core::Fail(ErrLifecycleTransition());
  Intent intent = std::move(renewed.value);
  RETURN_IF_ERROR(k.store(bctx).Set(BillingExpiryKey(intent.ExpiresAtUnix, intent_id),
                                    core::Bytes{prefix::kMarker}));
  // A pool of zero adds no tranche, so a renewal whose fee goes entirely to the beneficiaries
  // still succeeds.
  if (pool > 0) {
    RETURN_IF_ERROR(WriteRenewalTranche(k, bctx, intent_id, intent, duration_seconds, pool,
                                        terms.release_epoch));
  }
  // Added to what earlier periods paid, so PaidFee is a running total over the life of the deal.
  intent.PaidFee = intent.PaidFee.value_or(core::BigInt(0)) + paid;
  RETURN_IF_ERROR(SetIntent(k, bctx, intent_id, intent));
  branch->Write();
  LifecycleEconomicsResult r;
  // Copies the receipt and byte counts of the transition into the base part of the result.
  // RefundedFee is left unset.
  static_cast<ActiveTransitionResult&>(r) = restored;
  r.Compensation = paid;
  r.TotalCharged = paid + terms.service_fee;
  return r;
}

}  // namespace zelk::storage::keeper
