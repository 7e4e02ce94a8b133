// The mining budget that accrues for an epoch and the part frozen for the payout in flight.
//
// value := version u16 (2) | u16 I | EpochId [I] | Remaining amount |
//          DistributionReserved amount                        (exactly 36 + I bytes)
// The in-memory record has no version field. The id may be any text, the empty text included.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

inline constexpr size_t kEpochMiningBudgetFixedWidth = 36;

// The base error "invalid epoch mining budget".
const core::Error& ErrInvalidEpochMiningBudget();

struct EpochMiningBudget {
  std::string EpochId;
  Amount Remaining;
  Amount DistributionReserved;

  bool operator==(const EpochMiningBudget&) const = default;
};

// The empty id and two set zero amounts: what the keeper uses in place of an absent record.
EpochMiningBudget ZeroEpochMiningBudget();

[[nodiscard]] core::Result<core::Bytes> EncodeEpochMiningBudget(const EpochMiningBudget& b);
[[nodiscard]] core::Result<EpochMiningBudget> DecodeEpochMiningBudget(core::ByteView value);

}  // namespace zelk::storage
