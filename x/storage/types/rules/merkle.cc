#include "x/storage/types/rules/merkle.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/parallel_for.h"
#include "platform/core/sha256.h"
#include "platform/core/sha256_many.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {
namespace internal {

size_t FoldMerkleLevel(std::span<Hash> nodes) {
  const size_t n = nodes.size();
  const size_t parents = (n + 1) / 2;
  // Parents in groups hashed side by side, each group's texts written before any of its
  // parents is stored: parent p reads nodes 2p and 2p + 1, which no parent before its group
  // has overwritten.
  constexpr size_t kGroup = 16;
  char text[kGroup][128];
  const uint8_t* texts[kGroup];
  for (size_t p = 0; p < parents; p += kGroup) {
    const size_t count = std::min(kGroup, parents - p);
    for (size_t j = 0; j < count; ++j) {
      const size_t i = 2 * (p + j);
      core::HexWrite(nodes[i], text[j]);
      core::HexWrite(i + 1 < n ? nodes[i + 1] : nodes[i], text[j] + 64);
      texts[j] = reinterpret_cast<const uint8_t*>(text[j]);
    }
    core::Sha256ManyInto(std::span(texts, count), sizeof(text[0]), nodes.subspan(p, count));
  }
  return parents;
}

Hash FoldMerkleLevels(std::span<Hash> nodes) {
  size_t n = nodes.size();
  while (n > 1) n = FoldMerkleLevel(nodes.first(n));
  return nodes[0];
}

}  // namespace internal

Hash MerkleParent(const Hash& left, const Hash& right) {
  char text[128];
  core::HexWrite(left, text);
  core::HexWrite(right, text + 64);
  return core::Sha256(core::AsBytes(std::string_view(text, sizeof(text))));
}

Hash MerkleRoot(std::span<const Hash> leaves) {
  if (leaves.empty()) return core::Sha256({});
  if (leaves.size() == 1) return leaves[0];
  std::vector<Hash> level(leaves.begin(), leaves.end());
  return internal::FoldMerkleLevels(level);
}

core::Result<std::vector<Hash>> BuildMerklePath(std::span<const Hash> leaves, int64_t index) {
  const int64_t one[] = {index};
  ASSIGN_OR_RETURN(auto paths, BuildMerklePaths(leaves, one));
  return std::move(paths[0]);
}

namespace {

// Paths are built over aligned chunks of 2^kPathChunkLevels leaves first, the chunks in
// parallel: a chunk's subtree is the same nodes the whole tree has at those levels (only the
// last chunk may be short, and its lone nodes pair with themselves as the whole tree's last
// nodes do), so each path's first kPathChunkLevels siblings come from its chunk, and the rest
// from the tree over the chunks' roots.
constexpr int kPathChunkLevels = 8;
constexpr size_t kPathChunkLeaves = size_t{1} << kPathChunkLevels;

}  // namespace

void internal::ClimbMerklePaths(std::span<Hash> level, std::span<const size_t> js,
                                std::vector<size_t>& at, std::vector<std::vector<Hash>>& paths,
                                int levels) {
  size_t size = level.size();
  for (int l = 0; levels < 0 ? size > 1 : l < levels; ++l) {
    for (size_t j : js) {
      size_t sibling = at[j] ^ 1;
      if (sibling >= size) sibling = at[j];
      paths[j].push_back(level[sibling]);
      at[j] /= 2;
    }
    size = internal::FoldMerkleLevel(level.first(size));
  }
}

core::Result<std::vector<std::vector<Hash>>> BuildMerklePaths(std::span<const Hash> leaves,
                                                              std::span<const int64_t> indices) {
  if (leaves.empty()) return RulesFail(RulesReason::kMerkleEmptyLeafSet);
  const int64_t n = static_cast<int64_t>(leaves.size());
  std::vector<size_t> at(indices.size());
  for (size_t j = 0; j < indices.size(); ++j) {
    if (indices[j] < 0 || indices[j] >= n) {
      return RulesFail(RulesReason::kMerkleLeafIndexRange,
                       {std::to_string(indices[j]), std::to_string(n)});
    }
    at[j] = static_cast<size_t>(indices[j]);
  }
  std::vector<std::vector<Hash>> paths(indices.size());
  std::vector<size_t> all(indices.size());
  for (size_t j = 0; j < all.size(); ++j) all[j] = j;
  const size_t chunks = (leaves.size() + kPathChunkLeaves - 1) / kPathChunkLeaves;
  if (chunks < 2) {
    std::vector<Hash> level(leaves.begin(), leaves.end());
    internal::ClimbMerklePaths(level, all, at, paths, -1);
    return paths;
  }
  std::vector<Hash> roots(chunks);
  core::ParallelFor(chunks, [&](size_t c) {
    const size_t first = c * kPathChunkLeaves;
    std::vector<Hash> nodes(leaves.begin() + static_cast<std::ptrdiff_t>(first),
                            leaves.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(first + kPathChunkLeaves, leaves.size())));
    // The paths of this chunk's leaves, each written by this iteration alone.
    std::vector<size_t> js;
    for (size_t j = 0; j < at.size(); ++j) {
      if (at[j] / kPathChunkLeaves == c) js.push_back(j);
    }
    std::vector<size_t> local(at.size());
    for (size_t j : js) local[j] = at[j] - first;
    internal::ClimbMerklePaths(nodes, js, local, paths, kPathChunkLevels);
    roots[c] = nodes[0];
  });
  for (size_t& a : at) a /= kPathChunkLeaves;
  internal::ClimbMerklePaths(roots, all, at, paths, -1);
  return paths;
}

bool VerifyMerkleProof(uint32_t index, std::span<const Hash> path, const Hash& root,
                       const Hash& leaf) {
  Hash current = leaf;
  uint32_t k = index;
  for (const Hash& s : path) {
    current = (k & 1) ? MerkleParent(s, current) : MerkleParent(current, s);
    k >>= 1;
  }
  return current == root;
}

}  // namespace zelk::storage
