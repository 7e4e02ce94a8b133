// The probe generation cursor: the one stored record with which the keeper creates an epoch's
// retrieval probes a few at a time over several blocks.
//
// value := schema u16 (2) | EpochIndex u64 | Seed u64 | MinerHighWater u32 |
//          StartMinerID u32 | NextMinerID u32 | ScanMinerID u32 | Target u32 |
//          PerMinerCap u32 | DeadlineSeconds i64 | Created u64 | Examined u64 | Phase u8 |
//          ScanInitialized bool | ScanLimit u64 | ScanStart u64 | ScanCursor u64 | Done bool
//                                                                               (93 bytes)
#pragma once

#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr size_t kProbeGenStateWidth = 93;

// The base error "invalid retrieval probe generation state"; every error of the record wraps
// it.
const core::Error& ErrInvalidProbeGenState();

struct ProbeGenState {
  uint16_t SchemaVersion = 0;
  uint64_t EpochIndex = 0;
  uint64_t Seed = 0;
  uint32_t MinerHighWater = 0;
  uint32_t StartMinerID = 0;
  uint32_t NextMinerID = 0;
  uint32_t ScanMinerID = 0;
  uint32_t Target = 0;
  uint32_t PerMinerCap = 0;
  int64_t DeadlineSeconds = 0;
  uint64_t Created = 0;
  uint64_t Examined = 0;
  uint8_t Phase = 0;
  bool ScanInitialized = false;
  uint64_t ScanLimit = 0;
  uint64_t ScanStart = 0;
  uint64_t ScanCursor = 0;
  bool Done = false;

  // The cursor's consistency rules; the first that fails decides the error.
  [[nodiscard]] core::Status Validate() const;

  bool operator==(const ProbeGenState&) const = default;
};

// Validates, then writes the 93 bytes.
[[nodiscard]] core::Result<core::Bytes> EncodeProbeGenState(const ProbeGenState& s);
// Checks the width first, reads, then validates (the schema version is tested there).
[[nodiscard]] core::Result<ProbeGenState> DecodeProbeGenState(core::ByteView value);

}  // namespace zelk::storage
