// SegmentState: one segment of an intent, kept per intent id and segment index.
//
// pinned form := Size u32 | Root [32] | ShardHashes 6 x [32] | MinerIDs 6 x u32 |
//                RequiredDistinct u8 | MaxShardsPerMiner u8 | DiversitySatisfied bool
//                                                                               (255 bytes)
// short form  := the same without ShardHashes                                   (63 bytes)
// The value does not say its form: the reader passes it (pinned for an intent of commit mode
// 1). In the short form the shard hashes are not written and read as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kSegmentStatePinnedBytes = 255;
inline constexpr size_t kSegmentStateShortBytes = 63;

struct SegmentState {
  uint32_t Size = 0;
  Hash Root{};
  std::array<Hash, 6> ShardHashes{};
  std::array<uint32_t, core::kShardsPerSegment> MinerIDs{};
  uint8_t RequiredDistinct = 0;
  uint8_t MaxShardsPerMiner = 0;
  bool DiversitySatisfied = false;

  bool operator==(const SegmentState&) const = default;
};

core::Bytes EncodeSegmentState(bool pinned, const SegmentState& s);
// Errors: "canonical boolean must be 0 or 1", "truncated canonical value" (for a value shorter
// or longer than its form: the record has no trailing-bytes text of its own).
core::Result<SegmentState> DecodeSegmentState(core::ByteView value, bool pinned);

}  // namespace zelk::storage
