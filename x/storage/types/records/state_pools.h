// The balances of the module's reward ledger.
//
// value := version u16 (2) | StorageFeePool amount | PendingMinerRelease amount |
//          PermanentFundRemaining amount | SlashedCompensation amount |
//          PendingRepairRewards amount                                          (82 bytes)
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

// The sentinel "invalid reward pools".
const core::Error& ErrInvalidRewardPools();

struct RewardPools {
  Amount StorageFeePool;
  Amount PendingMinerRelease;
  Amount PermanentFundRemaining;
  Amount SlashedCompensation;
  Amount PendingRepairRewards;

  bool operator==(const RewardPools&) const = default;
};

// Five fresh set zero amounts: the value of an absent record.
RewardPools ZeroRewardPools();

[[nodiscard]] core::Result<core::Bytes> EncodeRewardPools(const RewardPools& p);
[[nodiscard]] core::Result<RewardPools> DecodeRewardPools(core::ByteView value);

}  // namespace zelk::storage
