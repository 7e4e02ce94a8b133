// The bounds a new intent must keep.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::storage::keeper {

inline constexpr size_t kMaxIntentSegments = 150;
inline constexpr uint32_t kMaxSegmentSize = 16'777'216;
inline constexpr uint64_t kMaxIntentFileSize = 2'516'582'400;  // 150 segments of 16 MiB
inline constexpr uint32_t kIntentLeafSize = 4096;
inline constexpr uint64_t kMaxIntentDurationSeconds = 946'080'000;  // 30 years of 365 days
inline constexpr uint32_t kMaxAutoFinalizeReceipts = 256;
inline constexpr int64_t kDefaultUploadWindowSeconds = 86'400;
inline constexpr int64_t kMaxUploadWindowSeconds = 2'592'000;
inline constexpr uint32_t kMaxPolicyRateBps = 10'000;
inline constexpr uint8_t kIntentDataShards = 4;
inline constexpr uint8_t kIntentParityShards = 2;

}  // namespace zelk::storage::keeper
