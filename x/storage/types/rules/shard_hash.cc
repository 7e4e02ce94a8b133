#include "x/storage/types/rules/shard_hash.h"

#include <algorithm>

#include "platform/core/parallel_for.h"
#include "platform/core/sha256.h"
#include "platform/core/sha256_many.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::storage {
namespace {

// Leaves hashed, and folded up to one node, by one thread at a time: 2^8 leaves of 4096 bytes
// are 1 MiB of a shard.
constexpr int kChunkLevels = 8;
constexpr size_t kChunkLeaves = size_t{1} << kChunkLevels;

size_t LeafCount(size_t shard_size, uint32_t leaf_size) {
  return shard_size == 0 ? 1 : (shard_size - 1) / leaf_size + 1;
}

// The hashes of leaves [first, first + out.size()) of the shard: the whole leaves in groups
// hashed side by side, then a short last leaf alone.
void HashLeafRange(core::ByteView shard, uint32_t leaf_size, size_t first, std::span<Hash> out) {
  size_t whole = out.size();
  if (whole > 0 && (first + whole) * leaf_size > shard.size()) --whole;  // a short last leaf
  constexpr size_t kGroup = 16;
  const uint8_t* leaves[kGroup];
  for (size_t i = 0; i < whole; i += kGroup) {
    const size_t count = std::min(kGroup, whole - i);
    for (size_t k = 0; k < count; ++k) leaves[k] = shard.data() + (first + i + k) * leaf_size;
    core::Sha256ManyInto(std::span(leaves, count), leaf_size, out.subspan(i, count));
  }
  for (size_t i = whole; i < out.size(); ++i) {
    const size_t offset = (first + i) * leaf_size;
    const size_t len = std::min<size_t>(leaf_size, shard.size() - offset);
    core::Sha256Into(shard.data() + offset, len, out[i]);
  }
}

// leaf_size > 0.
void HashLeaves(core::ByteView shard, uint32_t leaf_size, std::vector<Hash>& out) {
  out.resize(LeafCount(shard.size(), leaf_size));
  HashLeafRange(shard, leaf_size, 0, out);
}

// leaf_size > 0. A tree of more than one chunk is built chunk by chunk in parallel: a chunk
// covers an aligned run of 2^kChunkLevels leaves, so its subtree is the same nodes the whole
// tree has at those levels, and the last, shorter chunk pairs its lone node with itself up to
// the chunk level just as the whole tree's odd last node does. The chunk roots then fold as the
// rest of the tree.
Hash CommitmentOf(core::ByteView shard, uint32_t leaf_size) {
  const size_t leaves = LeafCount(shard.size(), leaf_size);
  std::vector<Hash> level(leaves);
  const size_t chunks = (leaves + kChunkLeaves - 1) / kChunkLeaves;
  if (chunks < 2) {
    HashLeafRange(shard, leaf_size, 0, level);
    return internal::FoldMerkleLevels(level);
  }
  core::ParallelFor(chunks, [&](size_t c) {
    const size_t first = c * kChunkLeaves;
    std::span<Hash> nodes = std::span<Hash>(level).subspan(
        first, std::min(kChunkLeaves, leaves - first));
    HashLeafRange(shard, leaf_size, first, nodes);
    size_t n = nodes.size();
    for (int l = 0; l < kChunkLevels; ++l) n = internal::FoldMerkleLevel(nodes.first(n));
  });
  for (size_t c = 1; c < chunks; ++c) level[c] = level[c * kChunkLeaves];
  level.resize(chunks);
  return internal::FoldMerkleLevels(level);
}

}  // namespace

void HashLeavesInto(core::ByteView bytes, uint32_t leaf_size, std::span<Hash> out) {
  HashLeafRange(bytes, leaf_size, 0, out);
}

core::Result<std::vector<Hash>> LeafHashes(core::ByteView shard, uint32_t leaf_size) {
  if (leaf_size == 0) return RulesFail(RulesReason::kLeafSizeZero);
  std::vector<Hash> out;
  HashLeaves(shard, leaf_size, out);
  return out;
}

core::Result<Hash> SectorCommitment(core::ByteView shard, uint32_t leaf_size) {
  if (leaf_size == 0) return RulesFail(RulesReason::kLeafSizeZero);
  return CommitmentOf(shard, leaf_size);
}

Hash ShardHash(core::ByteView shard) { return CommitmentOf(shard, kShardHashLeafSize); }

}  // namespace zelk::storage
