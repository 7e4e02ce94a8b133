// The Merkle proof of one leaf of a shard, as the miner's proofs and repair completions carry
// it: the leaves of a leaf size L (storage::LeafHashes: leaf i covers bytes i·L up to
// min((i+1)·L, n); a shard of no bytes has one leaf, the SHA-256 of nothing), and the sibling
// path of the storage rules' tree from the leaf level upward.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::miner {

struct LeafProof {
  std::vector<storage::Hash> path;
  storage::Hash leaf{};
};

// The number of leaves of `size` bytes at `leaf_size`: none for a leaf size of 0 or less, one
// for no bytes, else the size divided by the leaf size rounded up.
int64_t LeafCount(uint64_t size, int64_t leaf_size);
// Nothing when 0 <= index < leaf_count; "leaf index %d out of range [0, %d)" otherwise.
[[nodiscard]] core::Status CheckLeafIndex(int64_t index, int64_t leaf_count);

// The path and hash of leaf `index` at `leaf_size` (> 0). Errors: the leaf hashing's, and
// "leaf index %d out of range [0, %d)".
[[nodiscard]] core::Result<LeafProof> MerkleProofForLeaf(core::ByteView shard, uint32_t leaf_size,
                                                         int64_t index);

// The proofs of several leaves, in the order of `indices`, each as MerkleProofForLeaf gives it,
// from one hashing of the shard and one pass over the tree. Fails for the first index out of
// range, with the same text.
[[nodiscard]] core::Result<std::vector<LeafProof>> MerkleProofsForLeaves(
    core::ByteView shard, uint32_t leaf_size, std::span<const int64_t> indices);
// The same from the leaf hashes themselves (shard_leaves.h hashes them from the file).
[[nodiscard]] core::Result<std::vector<LeafProof>> MerkleProofsFromLeaves(
    std::span<const storage::Hash> leaves, std::span<const int64_t> indices);

}  // namespace zelk::miner
