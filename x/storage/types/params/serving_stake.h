// The stake a miner must keep to serve shards.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

inline constexpr uint32_t kDefaultServingStakeSlackBps = 1000;
inline constexpr uint32_t kMaxServingStakeSlackBps = 5000;

// min_miner_stake × (10000 − slack) / 10000, truncated, where slack is serving_stake_slack_bps
// (1000 when 0, at most 5000); 0 when min_miner_stake is absent or not positive. Computed as
// q × (10000 − slack) + r × (10000 − slack) / 10000 with q, r the quotient and remainder of
// min_miner_stake by 10000, so nothing exceeds the stake itself.
core::BigInt MinServingStake(const Params& p);

}  // namespace zelk::storage
