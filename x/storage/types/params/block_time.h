// The target block time and the scaling of per-block amounts to it. Per-block amounts are
// stated for a block time of 5 seconds.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "platform/proto/bigint_field.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

inline constexpr uint64_t kReferenceBlockTimeSeconds = 5;

// target_block_time_seconds, or 5 when it is 0.
uint64_t TargetBlockTimeOrDefault(const Params& p);

// A per-block amount stated for 5-second blocks, scaled to `target_seconds` (0 counts as 5):
// absent gives 0, an amount of 0 or less is returned unchanged, otherwise
// amount × target / 5, truncated. A product outside the amount range is the overflow error.
core::Result<core::BigInt> ScaleRewardPerBlockAtTarget(const proto::BigIntField& amount,
                                                       uint64_t target_seconds);

}  // namespace zelk::storage
