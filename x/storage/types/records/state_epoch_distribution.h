// The payout of a closed epoch's mining budget, which runs over several blocks in three
// passes (1 weight, 2 pay, 3 judge).
//
// value := schema u16 (2) | Pass u8 | u16 len | EpochID | JudgeEpoch u64 | u16 len |
//          NextEpochID | Amount amount | Distributed amount | TotalWeight amount |
//          Cursor u32 | Weighted u64 | Miners u64 | BootBps u32 | Now i64 |
//          StartedAtHeight u64 | u32 len | Params          (107 bytes + the three lengths)
// Params, the module parameters frozen when the payout started in their protobuf encoding,
// comes last although it is declared before Now; nothing here looks inside it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/epoch_id.h"

namespace zelk::storage {

inline constexpr size_t kEpochDistributionFixedWidth = 107;
inline constexpr uint32_t kEpochDistributionMaxBootBps = 10000;

// Passes.
inline constexpr uint8_t kEpochPassWeight = 1;
inline constexpr uint8_t kEpochPassPay = 2;
inline constexpr uint8_t kEpochPassJudge = 3;

// Its base error is ErrInvalidEpochDistribution() (epoch_id.h).
struct EpochDistribution {
  uint16_t SchemaVersion = 0;
  uint8_t Pass = 0;
  std::string EpochID;
  uint64_t JudgeEpoch = 0;  // the number in EpochID
  std::string NextEpochID;  // the successor of EpochID
  storage::Amount Amount;
  storage::Amount Distributed;  // at most Amount
  storage::Amount TotalWeight;
  uint32_t Cursor = 0;
  uint64_t Weighted = 0;
  uint64_t Miners = 0;  // at most Weighted
  uint32_t BootBps = 0;
  core::Bytes Params;  // never empty
  int64_t Now = 0;
  uint64_t StartedAtHeight = 0;

  [[nodiscard]] core::Status Validate() const;

  bool operator==(const EpochDistribution&) const = default;
};

[[nodiscard]] core::Result<core::Bytes> EncodeEpochDistribution(const EpochDistribution& d);
[[nodiscard]] core::Result<EpochDistribution> DecodeEpochDistribution(core::ByteView value);

}  // namespace zelk::storage
