// The six shard hashes of one stored segment, computed strip by strip: 256 KiB of each data
// shard read at a time (the zero fill past the segment's end added), the parity of the strip
// encoded and the six strips' leaves hashed into the shards' leaf levels. A segment of any size
// is hashed holding 1.5 MiB and the leaf levels (16 KiB a MiB of segment), within the
// processor's cache, instead of the segment and its parity (24 MiB for 16 MiB). The shards
// are the 4 + 2 Reed-Solomon shards of erasure/segment.h; a shard hash is the Merkle root of
// its 4096-byte leaves (x/storage/types/rules/shard_hash.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::desktop::segments {

// Fills `into` with the segment's bytes from byte `at` of the segment on (never past its end).
using SegmentRead = std::function<core::Status(uint64_t at, std::span<uint8_t> into)>;

// What one segment's hashing holds; a caller that hashes segment after segment keeps one, so
// each reuses the memory of the last instead of taking fresh pages.
struct StripScratch {
  std::vector<uint8_t> strips;
  std::vector<storage::Hash> leaves;
};

using ShardHashes = std::array<storage::Hash, core::kShardsPerSegment>;

// The shard hashes, in shard order, of the segment of `length` (> 0) bytes that `read` gives;
// the first error of `read` is answered as it is.
core::Result<ShardHashes> SegmentShardHashes(uint64_t length, const SegmentRead& read,
                                             StripScratch& scratch);

}  // namespace zelk::desktop::segments
