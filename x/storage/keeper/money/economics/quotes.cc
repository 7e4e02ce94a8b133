/*
 * Turns the module parameters into the prices and terms that other keeper code asks for. Each
 * query loads the parameters afresh, refuses the values it must not pass on and copies the rest
 * into a small result. Nothing is kept between calls, so two calls agree only while the parameters
 * stay unchanged. Unset amounts become zero through ParamAmount, except the minimum miner stake,
 * which stays absent.
 */
#include "x/storage/keeper/money/economics/quotes.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/types/params/fees.h"

namespace zelk::storage::keeper {

core::BigInt ParamAmount(const proto::BigIntField& f) { return f ? *f : core::BigInt(0); }

core::Result<IntentQuote> Quote(const Keeper& k, chain::Context& ctx, int64_t file_size,
                                int64_t duration_seconds) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  ASSIGN_OR_RETURN(core::BigInt storage_fee, RequiredFee(p, file_size, duration_seconds));
  ASSIGN_OR_RETURN(core::BigInt create_fee, CreateIntentFee(p, file_size));
  // Only the create part is computed from the file size; the other two are flat. With create 5,
  // batch commit 2 and finalize 1 the service fee is 8.
  core::BigInt service_fee = create_fee + ParamAmount(p.ServiceFees.BatchCommit) +
                             ParamAmount(p.ServiceFees.Finalize);
  return IntentQuote{std::move(storage_fee), std::move(service_fee)};
}

core::Result<RenewalQuote> RenewQuote(const Keeper& k, chain::Context& ctx, int64_t file_size,
                                     int64_t duration_seconds) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  // The range is tested before the fee is computed, so RequiredFee sees only durations within it
  // from here; Quote makes no such test itself.
  if (duration_seconds < 1 || duration_seconds > kMaxRenewalSeconds) {
    return core::Fail(InvalidRequestError("invalid renewal duration"));
  }
  ASSIGN_OR_RETURN(core::BigInt storage_fee, RequiredFee(p, file_size, duration_seconds));
  return RenewalQuote{std::move(storage_fee), ParamAmount(p.ServiceFees.Renew)};
}

core::Result<LifecycleFees> LifecycleServiceFees(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  // The result is filled by position with three amounts of one type, so swapping two would still
  // compile and charge the wrong fee. The order is terminate, settle, permanent fund.
  return LifecycleFees{ParamAmount(p.ServiceFees.Terminate), ParamAmount(p.ServiceFees.Settle),
                       ParamAmount(p.ServiceFees.PermanentFund)};
}

core::Result<CollectionFees> CollectionServiceFees(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  return CollectionFees{ParamAmount(p.ServiceFees.CollectionCreate),
                        ParamAmount(p.ServiceFees.AppendRecord)};
}

core::Result<FinalizePolicyTerms> FinalizePolicy(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  // A release epoch of 0 or less gives a tranche no window in currentReleaseWindow, so terms
  // carrying one are refused.
  if (p.EpochIntervalSeconds <= 0) return core::Fail("storage epoch interval is not positive");
  return FinalizePolicyTerms{p.FoundationShareBps, p.ValidatorShareBps, p.RetrievalShareBps,
                              p.EpochIntervalSeconds, kPermanentWindowSeconds};
}

core::Result<int64_t> SubsidyWindow(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  if (p.PermanentSubsidyWindowSeconds < 0) {
    return core::Fail(InvalidRequestError("permanent subsidy window is negative"));
  }
  return p.PermanentSubsidyWindowSeconds;
}

core::Result<int64_t> DelegatedEnvelopeMaxExpiry(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  if (p.DelegatedEnvelopeMaxExpirySeconds < 0) {
    return core::Fail(InvalidRequestError("delegated envelope max expiry is negative"));
  }
  return p.DelegatedEnvelopeMaxExpirySeconds;
}

core::Result<MinerPolicyTerms> MinerPolicy(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  // Kept optional so that the caller can tell an unset minimum from a minimum of zero.
  Amount min_stake;
  if (p.MinMinerStake) min_stake = *p.MinMinerStake;
  return MinerPolicyTerms{std::move(min_stake),
                          p.MinMinerCapacityBytes,
                          ParamAmount(p.ServiceFees.MinerRegister),
                          ParamAmount(p.ServiceFees.MinerAdjust),
                          ParamAmount(p.ServiceFees.MinerDeregister),
                          p.MinerCooldownSeconds};
}

}  // namespace zelk::storage::keeper
