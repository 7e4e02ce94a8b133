// The shape of a stored file that the chain, the miners, the upload and download clients and
// the erasure code agree on. A file is cut into segments; each segment is Reed-Solomon coded
// into kDataShards data shards and kParityShards parity shards, any kDataShards of which
// rebuild it. An intent holds at most kMaxSegments segments, so at most kMaxReceiptSlots
// receipt slots, slot := segment index * kShardsPerSegment + shard index.
#pragma once

#include <cstdint>

namespace zelk::core {

inline constexpr int kDataShards = 4;
inline constexpr int kParityShards = 2;
inline constexpr int kShardsPerSegment = kDataShards + kParityShards;
inline constexpr int kMaxSegments = 150;
inline constexpr int kMaxReceiptSlots = kMaxSegments * kShardsPerSegment;  // 900
// The largest stored segment (16 MiB), and the segment size of the default parameters (4 MiB).
inline constexpr int64_t kMaxSegmentSize = 16'777'216;
inline constexpr int64_t kDefaultSegmentSize = 4'194'304;

}  // namespace zelk::core
