// Mining rewards: one bucket per miner address and day, and the total still owed.
//
// bucket    := version u16 (2) | Day u64 | Total amount | Released amount      (42 bytes)
// liability := version u16 (2) | Liability amount                             (18 bytes)
// Day is block time in seconds since 1970 divided by 86,400.
#pragma once

#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

// The sentinel "invalid mining reward", shared by both records.
const core::Error& ErrInvalidMiningReward();

struct MiningRewardBucket {
  uint64_t Day = 0;
  Amount Total;
  Amount Released;

  bool operator==(const MiningRewardBucket&) const = default;
};

[[nodiscard]] core::Result<core::Bytes> EncodeMiningRewardBucket(const MiningRewardBucket& b);
[[nodiscard]] core::Result<MiningRewardBucket> DecodeMiningRewardBucket(core::ByteView value);

// The total of mining rewards accrued and not yet released.
[[nodiscard]] core::Result<core::Bytes> EncodeVestingLiability(const Amount& liability);
[[nodiscard]] core::Result<core::BigInt> DecodeVestingLiability(core::ByteView value);

}  // namespace zelk::storage
