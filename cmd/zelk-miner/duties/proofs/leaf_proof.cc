/*
 * Builds Merkle proofs for chosen leaves, either from shard bytes or from leaf hashes made
 * elsewhere. The single-leaf call wraps its index in a list for the several-leaf call, which
 * hashes the shard and hands the hashes to the function that checks indices and builds paths. A
 * hashing error is therefore reported ahead of an index error.
 */
#include "cmd/zelk-miner/duties/proofs/leaf_proof.h"

#include <string>
#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {

int64_t LeafCount(uint64_t size, int64_t leaf_size) {
  if (leaf_size <= 0) return 0;
  if (size == 0) return 1;
  const uint64_t step = static_cast<uint64_t>(leaf_size);
  // Rounds up without forming size + step - 1, which could wrap; the subtraction needs the return
  // for size 0 above. 2500 bytes at 1024 give 2499 / 1024 + 1 = 3.
  return static_cast<int64_t>((size - 1) / step + 1);
}

core::Status CheckLeafIndex(int64_t index, int64_t leaf_count) {
  if (index >= 0 && index < leaf_count) return {};
  return core::Fail("leaf index " + std::to_string(index) + " out of range [0, " +
                    std::to_string(leaf_count) + ")");
}

core::Result<LeafProof> MerkleProofForLeaf(core::ByteView shard, uint32_t leaf_size,
                                           int64_t index) {
  const int64_t one[] = {index};
  ASSIGN_OR_RETURN(std::vector<LeafProof> proofs, MerkleProofsForLeaves(shard, leaf_size, one));
  return std::move(proofs[0]);
}

core::Result<std::vector<LeafProof>> MerkleProofsForLeaves(core::ByteView shard,
                                                           uint32_t leaf_size,
                                                           std::span<const int64_t> indices) {
  ASSIGN_OR_RETURN(std::vector<storage::Hash> leaves, storage::LeafHashes(shard, leaf_size));
  return MerkleProofsFromLeaves(leaves, indices);
}

core::Result<std::vector<LeafProof>> MerkleProofsFromLeaves(std::span<const storage::Hash> leaves,
                                                            std::span<const int64_t> indices) {
  const auto count = static_cast<int64_t>(leaves.size());
  // All indices are checked before a path is built, because the loop below subscripts leaves with
  // them unchecked.
  for (int64_t index : indices) RETURN_IF_ERROR(CheckLeafIndex(index, count));
  std::vector<LeafProof> out(indices.size());
  if (indices.empty()) return out;
  ASSIGN_OR_RETURN(auto paths, storage::BuildMerklePaths(leaves, indices));
  for (size_t j = 0; j < indices.size(); ++j) {
    out[j].path = std::move(paths[j]);
    out[j].leaf = leaves[static_cast<size_t>(indices[j])];
  }
  return out;
}

}  // namespace zelk::miner
