/*
 * Keeps the books of the permanent fund, which pays miners for deals without an end. A subsidy is
 * first quoted with SubsidyPayment, then booked with BookPermanentSubsidy, which moves the amount
 * to the pending miner release; top-ups raise the fund. These are changes to counters in pool
 * records and move no coins.
 */
#include "x/storage/keeper/money/economics/permanent_fund.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/charges.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/types/params/fees.h"

namespace zelk::storage::keeper {

core::Result<SubsidyQuote> SubsidyPayment(const Keeper& k, chain::Context& ctx, int64_t size,
                                          int64_t seconds) {
  if (size < 1 || seconds < 1) {
    return core::Fail(InvalidRequestError("invalid permanent subsidy geometry"));
  }
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  ASSIGN_OR_RETURN(core::BigInt gross, RequiredFee(p, size, seconds));
  const FeeShares shares = splitFeeShares(gross, p);
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
  const core::BigInt fund = intOrZero(pools.PermanentFundRemaining);
  // A negative fund would otherwise pass the minimum below and become a negative payment.
  if (fund.sign() < 0) return core::Fail(SolvencyMismatchError("permanent fund is negative"));
  // Pays what the fund can bear: a miner share of 900 against a fund of 250 gives 250, and the
  // caller reports the other 650 as shortfall.
  core::BigInt paid = shares.remainder < fund ? shares.remainder : fund;
  return SubsidyQuote{std::move(gross), shares.remainder, std::move(paid)};
}

core::Status BookPermanentSubsidy(const Keeper& k, chain::Context& ctx, const Amount& amount) {
  if (!amount || amount->sign() <= 0) {
    return core::Fail(InvalidRequestError("permanent subsidy payment must be positive"));
  }
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
  const core::BigInt fund = intOrZero(pools.PermanentFundRemaining);
  // Checked again because the fund may have changed since the quote.
  if (fund < *amount) {
    return core::Fail(InsufficientFundsError("permanent fund " + fund.str() + " cannot pay " +
                                             amount->str()));
  }
  // Both counters change by the same amount and are saved in one record, so their sum stays the
  // same.
  pools.PermanentFundRemaining = fund - *amount;
  pools.PendingMinerRelease = intOrZero(pools.PendingMinerRelease) + *amount;
  return SetRewardPools(k, ctx, pools);
}

core::Status CreditPermanentFund(const Keeper& k, chain::Context& ctx, const Amount& amount) {
  if (!amount || amount->sign() <= 0) {
    return core::Fail(InvalidRequestError("permanent top-up must be positive"));
  }
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
  pools.PermanentFundRemaining = intOrZero(pools.PermanentFundRemaining) + *amount;
  return SetRewardPools(k, ctx, pools);
}

core::Result<core::BigInt> V2PermanentFundBalance(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
  return intOrZero(pools.PermanentFundRemaining);
}

core::Result<core::BigInt> StoragePoolRemaining(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(EmissionPools pools, GetEmissionPools(k, ctx));
  return intOrZero(pools.StoragePoolRemaining);
}

}  // namespace zelk::storage::keeper
