#include "x/storage/types/rules/shard_hash.h"

#include <algorithm>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::storage {
namespace {

// leaf_size > 0.
void HashLeaves(core::ByteView shard, uint32_t leaf_size, std::vector<Hash>& out) {
  size_t count = shard.empty() ? 1 : (shard.size() - 1) / leaf_size + 1;
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    size_t offset = i * leaf_size;
    size_t len = std::min<size_t>(leaf_size, shard.size() - offset);
    core::Sha256Into(shard.data() + offset, len, out[i]);
  }
}

// leaf_size > 0.
Hash CommitmentOf(core::ByteView shard, uint32_t leaf_size) {
  std::vector<Hash> level;
  HashLeaves(shard, leaf_size, level);
  return internal::FoldMerkleLevels(level);
}

}  // namespace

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
