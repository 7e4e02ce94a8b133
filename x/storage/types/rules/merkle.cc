#include "x/storage/types/rules/merkle.h"

#include <string>
#include <utility>

#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/hex_text.h"

namespace zelk::storage {
namespace {

void ParentInto(const Hash& left, const Hash& right, Hash& out) {
  char text[128];
  internal::WriteHex(left, text);
  internal::WriteHex(right, text + 64);
  core::Sha256Into(text, sizeof(text), out);
}

}  // namespace

namespace internal {

Hash FoldMerkleLevels(std::span<Hash> nodes) {
  size_t n = nodes.size();
  while (n > 1) {
    size_t next = 0;
    for (size_t i = 0; i < n; i += 2) {
      // Node next = i / 2 is written only after nodes i and i + 1 are read into the text.
      const Hash& left = nodes[i];
      const Hash& right = i + 1 < n ? nodes[i + 1] : nodes[i];
      ParentInto(left, right, nodes[next]);
      ++next;
    }
    n = next;
  }
  return nodes[0];
}

}  // namespace internal

Hash MerkleParent(const Hash& left, const Hash& right) {
  char text[128];
  internal::WriteHex(left, text);
  internal::WriteHex(right, text + 64);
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
  std::vector<Hash> level(leaves.begin(), leaves.end());
  size_t size = level.size();
  while (size > 1) {
    for (size_t j = 0; j < at.size(); ++j) {
      size_t sibling = at[j] ^ 1;
      if (sibling >= size) sibling = at[j];
      paths[j].push_back(level[sibling]);
      at[j] /= 2;
    }
    size_t next = 0;
    for (size_t i = 0; i < size; i += 2) {
      const Hash& left = level[i];
      const Hash& right = i + 1 < size ? level[i + 1] : level[i];
      ParentInto(left, right, level[next]);
      ++next;
    }
    size = next;
  }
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
