// A miner's retrieval record: judging window counters, quality, bad windows, suspension and
// retrieval slashing totals. The codec checks only the width and the schema version.
//
// value := schema u16 (2) | MinerID u32 | RetrievalJudgeEpoch u64 |
//          RetrievalWindowAssigned u64 | RetrievalWindowMissed u64 |
//          RetrievalProbeSuccess u64 | RetrievalProbeBytes u64 | RetrievalQualityBps u32 |
//          RetrievalJudgedWindows u64 | RetrievalBadWindows u64 |
//          RetrievalSuspendUntilUnix i64 | LastRetrievalSlashAtUnix i64 |
//          TotalRetrievalSlashed amount | RetrievalProbeEpoch u64 | RetrievalEpochProbes u32
//                                                                              (110 bytes)
#pragma once

#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

inline constexpr size_t kRetrievalStateWidth = 110;

struct RetrievalState {
  uint16_t SchemaVersion = 0;  // written as 2 whatever it holds
  uint32_t MinerID = 0;
  uint64_t RetrievalJudgeEpoch = 0;
  uint64_t RetrievalWindowAssigned = 0;
  uint64_t RetrievalWindowMissed = 0;
  uint64_t RetrievalProbeSuccess = 0;
  uint64_t RetrievalProbeBytes = 0;
  uint32_t RetrievalQualityBps = 0;
  uint64_t RetrievalJudgedWindows = 0;
  uint64_t RetrievalBadWindows = 0;
  int64_t RetrievalSuspendUntilUnix = 0;
  int64_t LastRetrievalSlashAtUnix = 0;
  Amount TotalRetrievalSlashed;
  uint64_t RetrievalProbeEpoch = 0;
  uint32_t RetrievalEpochProbes = 0;

  bool operator==(const RetrievalState&) const = default;
};

// Fails only with "u128 overflow" for a slashed total outside 0 .. 2^128 - 1.
[[nodiscard]] core::Result<core::Bytes> EncodeRetrievalState(const RetrievalState& s);
[[nodiscard]] core::Result<RetrievalState> DecodeRetrievalState(core::ByteView value);

}  // namespace zelk::storage
