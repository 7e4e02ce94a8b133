// What each of the four emission pools still holds for emission.
//
// value := version u16 (2) | StoragePoolRemaining amount | ValidatorPoolRemaining amount |
//          FoundationPoolRemaining amount | RetrievalPoolRemaining amount         (66 bytes)
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

// The sentinel "invalid emission pools".
const core::Error& ErrInvalidEmissionPools();

struct EmissionPools {
  Amount StoragePoolRemaining;
  Amount ValidatorPoolRemaining;
  Amount FoundationPoolRemaining;
  Amount RetrievalPoolRemaining;

  bool operator==(const EmissionPools&) const = default;
};

// Four fresh set zero amounts: the value of an absent record.
EmissionPools ZeroEmissionPools();

[[nodiscard]] core::Result<core::Bytes> EncodeEmissionPools(const EmissionPools& p);
[[nodiscard]] core::Result<EmissionPools> DecodeEmissionPools(core::ByteView value);

}  // namespace zelk::storage
