// The storage fee of an intent and the create-intent service fee. Amounts are in wei; every
// division truncates toward zero. A result outside the amount range (256 bits) is the error
// of kind kAmountOverflow, and no partial value is given.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

inline constexpr int64_t kSecondsPerDay = 86400;
// The longest duration priced by the day: 13140 days (36 × 365).
inline constexpr int64_t kMaxPricedDurationSeconds = 1135296000;
// The duration a permanent intent is priced at: 10950 days (30 × 365).
inline constexpr int64_t kPermanentPricedDurationSeconds = 946080000;
inline constexpr int64_t kPermanentSurchargeBps = 2000;
inline constexpr int64_t kBpsDenominator = 10000;
inline constexpr int64_t kBytesPerGib = int64_t{1} << 30;

// The storage fee of an intent of `size` bytes stored for `duration_seconds`:
//   size <= 0: fixed_fee_per_intent alone;
//   duration 0 or above kMaxPricedDurationSeconds: permanent, priced at
//     kPermanentPricedDurationSeconds; any other duration (a negative one too) as it is;
//   days = max(1, (duration + 86399) / 86400);
//   fee = base_fee_per_byte_per_day × size × days + fixed_fee_per_intent;
//   permanent: fee + fee × 2000 / 10000 (the surcharge covers the fixed fee too).
// Both amounts must be present (a normalised set has them); an absent one gives the error
// "base_fee_per_byte_per_day is not set" or "fixed_fee_per_intent is not set".
core::Result<core::BigInt> RequiredFee(const Params& p, int64_t size, int64_t duration_seconds);

// The create-intent service fee of an intent of `size` bytes: the larger of
//   create_intent_fee_per_gib (5000000000000000 when absent) × the started GiB of `size`
//   (0 for size <= 0) and the floor service_fees.create_intent (the default create_intent fee
//   when absent).
core::Result<core::BigInt> CreateIntentFee(const Params& p, int64_t size);

}  // namespace zelk::storage
