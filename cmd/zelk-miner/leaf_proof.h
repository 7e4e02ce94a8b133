// The Merkle proof of one leaf of a shard, as the miner's proofs and repair completions carry
// it: the leaves of a leaf size L (storage::LeafHashes: leaf i covers bytes i·L up to
// min((i+1)·L, n); a shard of no bytes has one leaf, the SHA-256 of nothing), and the sibling
// path of the storage rules' tree from the leaf level upward.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::miner {

struct LeafProof {
  std::vector<storage::Hash> path;
  storage::Hash leaf{};
};

// The path and hash of leaf `index` at `leaf_size` (> 0). Errors: the leaf hashing's, and
// "leaf index %d out of range [0, %d)".
[[nodiscard]] core::Result<LeafProof> MerkleProofForLeaf(core::ByteView shard, uint32_t leaf_size,
                                                         int64_t index);

}  // namespace zelk::miner
