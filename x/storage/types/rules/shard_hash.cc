#include "x/storage/types/rules/shard_hash.h"

#include <algorithm>
#include <cstdlib>

#include "x/storage/types/rules/fast_sha256.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::storage {
namespace {

void HashLeaves(core::ByteView shard, uint32_t leaf_size, std::vector<Hash>& out) {
  if (leaf_size == 0) std::abort();  // A caller's bug: the leaf size is checked upstream.
  size_t count = shard.empty() ? 1 : (shard.size() - 1) / leaf_size + 1;
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    size_t offset = i * leaf_size;
    size_t len = std::min<size_t>(leaf_size, shard.size() - offset);
    internal::Sha256Into(shard.data() + offset, len, out[i]);
  }
}

}  // namespace

std::vector<Hash> LeafHashes(core::ByteView shard, uint32_t leaf_size) {
  std::vector<Hash> out;
  HashLeaves(shard, leaf_size, out);
  return out;
}

Hash SectorCommitment(core::ByteView shard, uint32_t leaf_size) {
  std::vector<Hash> level;
  HashLeaves(shard, leaf_size, level);
  return internal::FoldMerkleLevels(level);
}

Hash ShardHash(core::ByteView shard) { return SectorCommitment(shard, kShardHashLeafSize); }

}  // namespace zelk::storage
