// An intent's receipt tree held whole in memory (receipt_root.h gives its layout), so that a
// batch of commits can fill its slots one at a time and read the root after each, hashing only
// the path of the slot filled: ten node hashes and a leaf instead of the whole tree.
//
// nodes_ is the tree in heap order: node 1 the root, node i's children 2i and 2i + 1, leaf s
// at node 1024 + s.
#pragma once

#include <array>
#include <bitset>
#include <span>

#include "platform/core/error.h"
#include "x/storage/types/rules/receipt_root.h"

namespace zelk::storage {

inline constexpr size_t kReceiptTreeDepth = 10;  // 2^10 = kReceiptTreeSlots leaves

class ReceiptTree {
 public:
  // The tree of `facts` (any order). Errors as ReceiptRoot's.
  [[nodiscard]] static core::Result<ReceiptTree> Build(std::span<const ReceiptFact> facts);

  // Fills an empty slot and rehashes its path. Errors: "receipt slot %d outside 0..1023",
  // "duplicate receipt slot"; the tree is unchanged then.
  [[nodiscard]] core::Status Add(const ReceiptFact& fact);

  const Hash& Root() const { return nodes_[1]; }

 private:
  ReceiptTree() = default;
  core::Status Check(const ReceiptFact& fact) const;

  std::array<Hash, 2 * kReceiptTreeSlots> nodes_;
  std::bitset<kReceiptTreeSlots> filled_;
};

}  // namespace zelk::storage
