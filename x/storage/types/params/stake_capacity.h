// The storage capacity that a miner's stake covers, and the caps it puts on the miner's reward
// weight and declared capacity. Capacities are in bytes; stakes are amounts in wei.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "platform/proto/bigint_field.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

// whole tokens of `stake` (stake / 10^18) × `bytes_per_token`; 0 when bytes_per_token is 0,
// the stake is absent or not positive, or it covers less than one whole token. A product
// outside the amount range is the overflow error.
core::Result<core::BigInt> CapacityBytesForStake(const proto::BigIntField& stake,
                                                 uint64_t bytes_per_token);

struct RewardWeight {
  core::BigInt weight;          // bytes that count for rewards
  core::BigInt stake_capacity;  // bytes the stake covers; 0 without a cap
  bool capped = false;          // whether a stake cap is in force

  bool operator==(const RewardWeight&) const = default;
};

// The reward weight of a miner storing `stored_bytes` under `stake`: with
// reward_capacity_bytes_per_ost 0 there is no cap (stored_bytes, 0, false); otherwise
// cap = CapacityBytesForStake(stake, reward_capacity_bytes_per_ost) gives
// (min(stored_bytes, cap), cap, true) when cap > 0 and (0, 0, true) when it is 0.
core::Result<RewardWeight> RewardWeightBytesOf(uint64_t stored_bytes,
                                               const proto::BigIntField& stake, const Params& p);

// The declared capacity that the stake backs: 0 for a declared capacity of 0; the declared
// capacity when the stake is absent or not positive or reward_capacity_bytes_per_ost is 0;
// 0 when the stake covers less than one whole token; otherwise the smaller of the declared
// capacity and the stake's capacity (a stake capacity beyond 64 bits leaves the declared one).
core::Result<uint64_t> StakeCappedCapacityBytesOf(uint64_t capacity_bytes,
                                                  const proto::BigIntField& stake, const Params& p);

// The same for a miner record with the fields StoredBytes, CapacityBytes (uint64) and Stake
// (an amount that may be absent).
template <typename MinerRecord>
core::Result<RewardWeight> RewardWeightBytes(const MinerRecord& miner, const Params& p) {
  return RewardWeightBytesOf(miner.StoredBytes, miner.Stake, p);
}
template <typename MinerRecord>
core::Result<uint64_t> StakeCappedCapacityBytes(const MinerRecord& miner, const Params& p) {
  return StakeCappedCapacityBytesOf(miner.CapacityBytes, miner.Stake, p);
}

}  // namespace zelk::storage
