// The storage module's constant amounts, in wei (one OST is 10^18 wei). Each is made once, on
// first use, and only read afterwards; callers copy it into the records they build.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"

namespace zelk::storage {

// n whole OST: n × 10^18 wei.
core::BigInt OstWei(uint64_t n);
// 10^18 / n, truncated toward zero. Precondition: n != 0.
core::BigInt OstWeiDiv(uint64_t n);

// 10^18.
const core::BigInt& OneOst();
// OstWei(1000) = 10^21: the cap on the emission of one block at the 5-second reference block
// time (the keeper scales it to the target block time).
const core::BigInt& PerBlockEmissionCap();
// OstWei(1): the default fee advanced for a recovery proof.
const core::BigInt& RecoveryFeeAdvanceDefault();
// OstWeiDiv(200) = 5000000000000000: the create-intent fee per started GiB.
const core::BigInt& CreateIntentFeePerGibDefault();
// OstWeiDiv(100) = 10000000000000000: the smallest cancellation fee.
const core::BigInt& MinCancellationFeeDefault();
// OstWei(1) / 5 = 200000000000000000: the drain fee per GiB.
const core::BigInt& MinerDrainFeePerGibDefault();
// OstWei(1) / 20 = 50000000000000000: the smallest drain task fee.
const core::BigInt& MinerDrainMinTaskFeeDefault();
// OstWei(1): the largest accepted base_fee_per_byte_per_day.
const core::BigInt& MaxBaseFeePerBytePerDay();

}  // namespace zelk::storage
