/*
 * Prices an intent in two separate ways: RequiredFee charges bytes by the day plus a fixed part,
 * and CreateIntentFee charges started GiB with a floor. Products and sums go through the checked
 * operations, and the first overflow ends the calculation.
 */
#include "x/storage/types/params/fees.h"

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/params/amount_math.h"
#include "x/storage/types/params/errors.h"
#include "x/storage/types/params/params_amounts.h"
#include "x/storage/types/params/service_fees.h"

namespace zelk::storage {

core::Result<core::BigInt> RequiredFee(const Params& p, int64_t size, int64_t duration_seconds) {
  if (!p.FixedFeePerIntent) return ParamsFail(ParamsReason::kFixedFeePerIntentUnset);
  // Tested before the per-byte fee, so an intent without bytes is priced even when that fee is
  // unset.
  if (size <= 0) return *p.FixedFeePerIntent;
  if (!p.BaseFeePerBytePerDay) return ParamsFail(ParamsReason::kBaseFeePerBytePerDayUnset);

  const bool permanent = duration_seconds == 0 || duration_seconds > kMaxPricedDurationSeconds;
  const int64_t duration = permanent ? kPermanentPricedDurationSeconds : duration_seconds;
  // duration <= kMaxPricedDurationSeconds here, so the sum cannot overflow.
  int64_t days = (duration + kSecondsPerDay - 1) / kSecondsPerDay;
  // Only a negative duration gets here below one day: -86400 gives -1 / 86400 = 0, billed as 1.
  if (days < 1) days = 1;

  ASSIGN_OR_RETURN(core::BigInt per_day, CheckedMul(*p.BaseFeePerBytePerDay, core::BigInt(size)));
  ASSIGN_OR_RETURN(core::BigInt storage, CheckedMul(per_day, core::BigInt(days)));
  ASSIGN_OR_RETURN(core::BigInt fee, CheckedAdd(storage, *p.FixedFeePerIntent));
  if (!permanent) return fee;
  ASSIGN_OR_RETURN(core::BigInt scaled, CheckedMul(fee, core::BigInt(kPermanentSurchargeBps)));
  // For a fee of 1000, scaled is 2000000, the surcharge 200 and the total 1200.
  return CheckedAdd(fee, scaled / kBpsDenominator);
}

core::Result<core::BigInt> CreateIntentFee(const Params& p, int64_t size) {
  const core::BigInt& per_gib =
      p.CreateIntentFeePerGib ? *p.CreateIntentFeePerGib : CreateIntentFeePerGibDefault();
  core::BigInt fee = 0;
  if (size > 0) {
    // Rounds up without adding to `size`, which could overflow near the int64 limit; 2^30 + 1
    // bytes count as 2.
    const int64_t started_gib = size / kBytesPerGib + (size % kBytesPerGib != 0 ? 1 : 0);
    ASSIGN_OR_RETURN(fee, CheckedMul(per_gib, core::BigInt(started_gib)));
  }
  core::BigInt floor;
  if (p.ServiceFees.CreateIntent) {
    floor = *p.ServiceFees.CreateIntent;
  } else {
    floor = *DefaultServiceFees().CreateIntent;
  }
  return fee < floor ? floor : fee;
}

}  // namespace zelk::storage
