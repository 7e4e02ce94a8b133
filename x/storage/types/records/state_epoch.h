// The open epoch: its id, its number and when it opened.
//
// value := schema u16 (2) | u16 I | EpochID [I] | Index u64 | StartedAtUnix i64
//                                          (exactly 20 + I bytes; 27 to 46 for a valid id)
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr size_t kEpochStateFixedWidth = 20;

// The base error "invalid epoch state"; every error of the record wraps it.
const core::Error& ErrInvalidEpochState();

struct EpochState {
  uint16_t SchemaVersion = 0;
  std::string EpochID;
  uint64_t Index = 0;  // the number in EpochID
  int64_t StartedAtUnix = 0;

  [[nodiscard]] core::Status Validate() const;

  bool operator==(const EpochState&) const = default;
};

[[nodiscard]] core::Result<core::Bytes> EncodeEpochState(const EpochState& s);
[[nodiscard]] core::Result<EpochState> DecodeEpochState(core::ByteView value);

}  // namespace zelk::storage
