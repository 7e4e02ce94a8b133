// The bounds a new intent must keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/shard_geometry.h"

namespace zelk::storage::keeper {

inline constexpr size_t kMaxIntentSegments = core::kMaxSegments;
inline constexpr uint32_t kMaxSegmentSize = core::kMaxSegmentSize;
// 150 segments of 16,777,216 bytes make 2,516,582,400, which is more than a signed 32-bit number
// holds.
inline constexpr uint64_t kMaxIntentFileSize = core::kMaxSegments * core::kMaxSegmentSize;
inline constexpr uint32_t kIntentLeafSize = 4096;
inline constexpr uint64_t kMaxIntentDurationSeconds = 946'080'000;  // 30 years of 365 days
// Six receipts per segment put the edge between 42 segments (252 receipts) and 43 (258).
inline constexpr uint32_t kMaxAutoFinalizeReceipts = 256;
// One day, used when the message gives 0 as its deadline.
inline constexpr int64_t kDefaultUploadWindowSeconds = 86'400;
// 30 days after the block time, itself still accepted.
inline constexpr int64_t kMaxUploadWindowSeconds = 2'592'000;
inline constexpr uint32_t kMaxPolicyRateBps = 10'000;
inline constexpr uint8_t kIntentDataShards = core::kDataShards;
inline constexpr uint8_t kIntentParityShards = core::kParityShards;

}  // namespace zelk::storage::keeper
