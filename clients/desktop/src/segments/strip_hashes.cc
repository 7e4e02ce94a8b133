/*
 * Computes the hashes of a segment's data and parity shards without holding any long shard whole.
 * Each pass takes the same range of every data shard, encodes the parity of that range and stores
 * the leaf hashes at their final places; the Merkle roots are taken once all passes are done. The
 * buffers belong to the caller and are overwritten, so calls running at the same time need a
 * scratch each.
 */
#include "clients/desktop/src/segments/strip_hashes.h"

#include <algorithm>

#include "erasure/code.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::desktop::segments {
namespace {

const erasure::Code& SegmentCode() {
  static const erasure::Code code = *erasure::Code::New(core::kDataShards, core::kParityShards);
  return code;
}

// Bytes of each shard a strip takes at a time: a whole number of leaves.
constexpr uint64_t kStripBytes = uint64_t{256} << 10;
// Otherwise a leaf could straddle two passes and be hashed as two pieces.
static_assert(kStripBytes % storage::kShardHashLeafSize == 0);

// Rounds up, so 4097 bytes are 2 leaves; the length must not be 0, which would wrap.
uint64_t LeafCount(uint64_t shard_length) {
  return (shard_length - 1) / storage::kShardHashLeafSize + 1;
}

}  // namespace

core::Result<ShardHashes> SegmentShardHashes(uint64_t length, const SegmentRead& read,
                                             StripScratch& scratch) {
  constexpr size_t kData = core::kDataShards;
  constexpr size_t kShards = core::kShardsPerSegment;
  if (length == 0) return core::Fail("no shard data");
  // Rounded up: 5 bytes over 4 data shards give shards of 2 bytes, starting at 0, 2, 4 and 6.
  const uint64_t shard_length = (length - 1) / kData + 1;
  const size_t strip = static_cast<size_t>(std::min(kStripBytes, shard_length));
  const size_t leaves = static_cast<size_t>(LeafCount(shard_length));
  scratch.strips.resize(kShards * strip);
  scratch.leaves.resize(kShards * leaves);
  std::array<uint8_t*, kShards> strips;
  for (size_t i = 0; i < kShards; ++i) strips[i] = scratch.strips.data() + i * strip;
  const std::span<uint8_t* const> data(strips.data(), kData);
  const std::span<uint8_t* const> parity(strips.data() + kData, kShards - kData);
  for (uint64_t at = 0; at < shard_length; at += strip) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(strip, shard_length - at));
    for (size_t i = 0; i < kData; ++i) {
      const uint64_t start = i * shard_length + at;
      // The inner min keeps the subtraction from wrapping where a shard starts past the end: for
      // length 5, start 6 gives 0 stored bytes.
      const size_t stored = static_cast<size_t>(std::min<uint64_t>(n, length - std::min(length, start)));
      if (stored > 0) RETURN_IF_ERROR(read(start, std::span(strips[i], stored)));
      // The buffer still holds the previous strip or segment, so the fill must be written each
      // time.
      std::fill(strips[i] + stored, strips[i] + n, uint8_t{0});
    }
    SegmentCode().EncodeParity(std::span<const uint8_t* const>(data.data(), kData), parity, n);
    // Each shard owns a run of `leaves` hashes; the strip at 256 KiB continues its run at leaf 64.
    const size_t first = static_cast<size_t>(at / storage::kShardHashLeafSize);
    const size_t count = static_cast<size_t>(LeafCount(n));
    for (size_t i = 0; i < kShards; ++i) {
      storage::HashLeavesInto(core::ByteView(strips[i], n), storage::kShardHashLeafSize,
                              std::span(scratch.leaves).subspan(i * leaves + first, count));
    }
  }
  ShardHashes hashes;
  for (size_t i = 0; i < kShards; ++i) {
    hashes[i] = storage::MerkleRoot(std::span(scratch.leaves).subspan(i * leaves, leaves));
  }
  return hashes;
}

}  // namespace zelk::desktop::segments
