/*
 * Hashes every leaf of the shard and then builds one leaf's sibling path from those hashes, so the
 * work grows with the whole shard, whichever leaf is asked for.
 */
#include "cmd/zelk-miner/leaf_proof.h"

#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {

core::Result<LeafProof> MerkleProofForLeaf(core::ByteView shard, uint32_t leaf_size,
                                           int64_t index) {
  ASSIGN_OR_RETURN(std::vector<storage::Hash> leaves, storage::LeafHashes(shard, leaf_size));
  const auto count = static_cast<int64_t>(leaves.size());
  // Must come before the cast to size_t below, where a negative index would turn into a huge
  // subscript. With one leaf, only index 0 passes.
  if (index < 0 || index >= count) {
    return core::Fail("leaf index " + std::to_string(index) + " out of range [0, " +
                      std::to_string(count) + ")");
  }
  ASSIGN_OR_RETURN(std::vector<storage::Hash> path, storage::BuildMerklePath(leaves, index));
  return LeafProof{std::move(path), leaves[static_cast<size_t>(index)]};
}

}  // namespace zelk::miner
