// The emission year state: the year the four emission budgets belong to, and the budgets.
//
// value := version u16 (2) | YearIndex u64 | StorageBudget amount | ValidatorBudget amount |
//          FoundationBudget amount | RetrievalBudget amount                     (74 bytes)
#pragma once

#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

// The sentinel "invalid emission decay state".
const core::Error& ErrInvalidEmissionDecayState();

struct EmissionYearState {
  uint64_t YearIndex = 0;
  Amount StorageBudget;
  Amount ValidatorBudget;
  Amount FoundationBudget;
  Amount RetrievalBudget;

  bool operator==(const EmissionYearState&) const = default;
};

[[nodiscard]] core::Result<core::Bytes> EncodeEmissionYearState(const EmissionYearState& s);
[[nodiscard]] core::Result<EmissionYearState> DecodeEmissionYearState(core::ByteView value);

}  // namespace zelk::storage
