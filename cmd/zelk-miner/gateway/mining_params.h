// The chain's mining parameters as the gateway's GET /params gives them, and their reader.
// The derived values with their built-in floors are defined with the admission gates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/error.h"

namespace zelk::miner {

// The part of the gateway's GET /params answer that the gates read.
struct ChainMiningParams {
  std::string MinMinerStake;           // "min_miner_stake": wei, decimal
  uint64_t MinMinerCapacityBytes = 0;  // "min_miner_capacity_bytes"
  uint64_t RewardCapacityBytesPerOst = 0;  // "reward_capacity_bytes_per_ost"

  // MinMinerStake when it is a decimal integer above 0, else the built-in minimum stake
  // (the storage module's default min_miner_stake, 500 OST).
  core::BigInt MinStakeWei() const;
  // MinMinerCapacityBytes, or 300,000,000,000 when it is 0.
  uint64_t MinCapacityBytes() const;
  // RewardCapacityBytesPerOst, or 1,000,000,000 when it is 0.
  uint64_t CapacityPerOst() const;
};

// The built-in minimum stake: the storage module's default min_miner_stake.
core::BigInt BuiltinMinStakeWei();

// Decodes a /params body; a key of the wrong JSON type fails the whole record with the
// decoder's error.
core::Result<ChainMiningParams> DecodeMiningParams(std::string_view body);

}  // namespace zelk::miner
