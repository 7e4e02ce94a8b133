// The Merkle tree that names and proves shard content.
//
// parent(l, r) := SHA-256 of the 128-byte text hex(l) hex(r) (lowercase hex, not raw bytes).
// A level of odd length pairs its last node with itself. The root of no leaves is SHA-256
// of nothing; a single leaf is its own root. A path lists sibling hashes from the leaf's
// level up; at each level the index's lowest bit says the sibling stands on the left (1).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

Hash MerkleParent(const Hash& left, const Hash& right);

// leaves are already hashed; they are not changed.
Hash MerkleRoot(std::span<const Hash> leaves);

// The sibling path of leaf index, ceil(log2 n) entries (none for one leaf). Fails with
// "merkle path: empty leaf set" or "merkle path: leaf index %d out of range [0,%d)".
[[nodiscard]] core::Result<std::vector<Hash>> BuildMerklePath(std::span<const Hash> leaves,
                                                              int64_t index);
// The paths of several leaves, in the order of `indices`, each as BuildMerklePath gives it,
// from one pass over the tree's levels. Fails as BuildMerklePath does for the first index out
// of range.
[[nodiscard]] core::Result<std::vector<std::vector<Hash>>> BuildMerklePaths(
    std::span<const Hash> leaves, std::span<const int64_t> indices);

// True when path leads from leaf to root. Index bits above the path's length are ignored.
bool VerifyMerkleProof(uint32_t index, std::span<const Hash> path, const Hash& root,
                       const Hash& leaf);

namespace internal {
// Replaces the first ceil(n / 2) of the n nodes by their parents (a lone last node pairs with
// itself; a single node gives the parent of it with itself) and returns that count.
size_t FoldMerkleLevel(std::span<Hash> nodes);
// Folds nodes level by level in place and returns the root; nodes must not be empty.
Hash FoldMerkleLevels(std::span<Hash> nodes);
// Appends to paths[j] the sibling of node at[j] of `level` at each level, for each j in js,
// folding `level` in place: up to the root (levels < 0), or exactly `levels` levels, a lone
// node pairing with itself as the whole tree's last node does; at[j] ends as the node's index
// there. Over an aligned run of 2^levels nodes of a level (the last run may be short) it gives
// the first `levels` siblings of the whole tree's paths and the run's node at that level
// (level[0]), so a tree can be built run by run and then over the runs' nodes.
void ClimbMerklePaths(std::span<Hash> level, std::span<const size_t> js, std::vector<size_t>& at,
                      std::vector<std::vector<Hash>>& paths, int levels);
}  // namespace internal

}  // namespace zelk::storage
