// A deal's release tranche: an amount released to the miners that hold the intent's shards
// over a time window, one share per miner.
//
// current := version u16 (2) | StartUnix i64 | EndUnix i64 | ReleaseEpochSeconds i64 (> 0) |
//            Total amount | Released amount | share ...                 (58 + 36 n bytes)
// legacy  := version u16 (2) | StartUnix i64 | EndUnix i64 | Total amount |
//            Released amount | share ...                                (50 + 36 n bytes)
// share   := MinerID u32 | Share amount | Released amount                       (36 bytes)
//
// There is no share count: it follows from the width, and the two widths never coincide
// (they differ by 8 modulo 36), so the width alone tells the layout. Encoders write only the
// current layout; a legacy value reads with ReleaseEpochSeconds 0.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

inline constexpr size_t kDealReleaseMaxShares = 900;
inline constexpr size_t kDealReleaseCurrentHead = 58;
inline constexpr size_t kDealReleaseLegacyHead = 50;
inline constexpr size_t kDealReleaseShareWidth = 36;

struct DealReleaseShare {
  uint32_t MinerID = 0;
  Amount Share;
  Amount Released;

  bool operator==(const DealReleaseShare&) const = default;
};

struct DealReleaseTranche {
  int64_t StartUnix = 0;
  int64_t EndUnix = 0;
  int64_t ReleaseEpochSeconds = 0;
  Amount Total;
  Amount Released;
  std::vector<DealReleaseShare> Shares;  // strictly increasing MinerID, at most 900

  bool operator==(const DealReleaseTranche&) const = default;
};

// The tranche's rules: a positive window, a non-negative step, 0 <= Released <= Total < 2^128,
// at most 900 shares in strictly increasing miner order, each 0 <= Released <= Share < 2^128,
// the shares summing to Total and their releases to Released. Unset amounts count as zero.
[[nodiscard]] core::Status validateDealReleaseTranche(int64_t start_unix, int64_t end_unix,
                                                      int64_t release_epoch_seconds,
                                                      const Amount& total, const Amount& released,
                                                      const std::vector<DealReleaseShare>& shares);

[[nodiscard]] core::Result<core::Bytes> EncodeDealReleaseTranche(const DealReleaseTranche& t);
[[nodiscard]] core::Result<DealReleaseTranche> DecodeDealReleaseTranche(core::ByteView value);

}  // namespace zelk::storage
