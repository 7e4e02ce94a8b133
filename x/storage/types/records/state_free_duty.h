// Two per-epoch counters without a schema version.
//
// free-duty quota        := u16 n (1 .. 128) | EpochID [n] | Used u32      (7 to 134 bytes)
// recovery-proof advance := EpochIndex u64 | Advances u32                        (12 bytes)
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr size_t kFreeDutyMaxEpochID = 128;
inline constexpr size_t kRecoveryProofAdvanceWidth = 12;

// The base error "invalid free-duty record", shared by both records. The codec's truncation
// error is returned as it is, not wrapped.
const core::Error& ErrInvalidFreeDutyRecord();

struct FreeDutyQuota {
  std::string EpochID;  // the epoch state's id, such as "epoch_1"
  uint32_t Used = 0;
  bool operator==(const FreeDutyQuota&) const = default;
};

struct RecoveryProofAdvance {
  uint64_t EpochIndex = 0;
  uint32_t Advances = 0;
  bool operator==(const RecoveryProofAdvance&) const = default;
};

[[nodiscard]] core::Result<core::Bytes> EncodeFreeDutyQuota(std::string_view epoch_id,
                                                            uint32_t used);
[[nodiscard]] core::Result<FreeDutyQuota> DecodeFreeDutyQuota(core::ByteView value);

core::Bytes EncodeRecoveryProofAdvance(uint64_t epoch_index, uint32_t advances);
[[nodiscard]] core::Result<RecoveryProofAdvance> DecodeRecoveryProofAdvance(core::ByteView value);

}  // namespace zelk::storage
