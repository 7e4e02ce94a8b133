// One frozen weight row of an epoch payout: a rewarded miner and the figures of its weight.
//
// value := version u16 (2) | MinerID u32 | MinerAddress [20] | Weight amount |
//          StoredBytes u64 | EffectiveBytes amount | BootBytes amount |
//          BootWeightBytes amount | CapacityCapBytes amount | CapacityCapEnabled bool |
//          CapacityCapApplied bool                                            (116 bytes)
#pragma once

#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kEpochWeightWidth = 116;

struct EpochWeight {
  uint16_t SchemaVersion = 0;  // written as 2 whatever it holds
  uint32_t MinerID = 0;
  Address MinerAddress{};
  Amount Weight;
  uint64_t StoredBytes = 0;
  Amount EffectiveBytes;
  Amount BootBytes;
  Amount BootWeightBytes;
  Amount CapacityCapBytes;
  bool CapacityCapEnabled = false;
  bool CapacityCapApplied = false;

  bool operator==(const EpochWeight&) const = default;
};

// Fails only with "u128 overflow" for an amount outside 0 .. 2^128 - 1.
[[nodiscard]] core::Result<core::Bytes> EncodeEpochWeight(const EpochWeight& w);
[[nodiscard]] core::Result<EpochWeight> DecodeEpochWeight(core::ByteView value);

}  // namespace zelk::storage
