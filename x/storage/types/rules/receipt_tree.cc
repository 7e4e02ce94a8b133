/*
 * Keeps a complete binary hash tree in one array, beside a bitset of the slots already taken.
 * Building checks the facts first, then fills the leaf level and works up to the root, taking
 * precomputed hashes for empty subtrees. Adding a fact later passes the same check and rehashes
 * only the nodes above its leaf, so the root is current after each success.
 */
#include "x/storage/types/rules/receipt_tree.h"

#include <string>

#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/preimage.h"

namespace zelk::storage {
namespace {

Hash ReceiptNode(const Hash& left, const Hash& right) {
  internal::Preimage p(91);
  p.Tag("ostrel/storage/receipt-node").Raw(left).Raw(right);
  return core::Sha256(p.View());
}

const Hash& EmptyLeaf() {
  static const Hash empty = core::Sha256(core::AsBytes("ostrel/storage/empty-receipt"));
  return empty;
}

}  // namespace

core::Status ReceiptTree::Check(const ReceiptFact& f) const {
  if (f.Slot >= kReceiptTreeSlots) {
    return RulesFail(RulesReason::kReceiptSlotRange,
                     {std::to_string(f.Slot), std::to_string(kReceiptTreeSlots - 1)});
  }
  if (filled_.test(f.Slot)) return RulesFail(RulesReason::kDuplicateReceiptSlot);
  return {};
}

// The root of an all-empty subtree of each height (0: a leaf), the same wherever it lies.
const std::array<Hash, kReceiptTreeDepth + 1>& EmptySubtrees() {
  // Computed once, on first use; each height hashes the one below with itself.
  static const std::array<Hash, kReceiptTreeDepth + 1> empty = [] {
    std::array<Hash, kReceiptTreeDepth + 1> e;
    e[0] = EmptyLeaf();
    for (size_t h = 1; h <= kReceiptTreeDepth; ++h) e[h] = ReceiptNode(e[h - 1], e[h - 1]);
    return e;
  }();
  return empty;
}

core::Result<ReceiptTree> ReceiptTree::Build(std::span<const ReceiptFact> facts) {
  ReceiptTree t;
  for (const ReceiptFact& f : facts) {
    // Marking each slot right after its check is what catches a duplicate within facts, and a
    // failure returns before any leaf is hashed.
    RETURN_IF_ERROR(t.Check(f));
    t.filled_.set(f.Slot);
  }
  const auto& empty = EmptySubtrees();
  for (size_t s = 0; s < kReceiptTreeSlots; ++s) t.nodes_[kReceiptTreeSlots + s] = empty[0];
  for (const ReceiptFact& f : facts) {
    t.nodes_[kReceiptTreeSlots + f.Slot] = ReceiptLeaf(f.Slot, f.MinerID, f.ShardHash);
  }
  // A node over no filled slot is the empty subtree of its height; only the others are hashed.
  std::bitset<kReceiptTreeSlots> any = t.filled_;
  size_t width = kReceiptTreeSlots;
  for (size_t h = 1; h <= kReceiptTreeDepth; ++h) {
    // Height h fills nodes width to 2 * width - 1. Slot 5 is node 1029; at h = 1 width is 512, and
    // its parent is j = 2, node 514, over slots 4 and 5.
    width /= 2;
    std::bitset<kReceiptTreeSlots> above;
    for (size_t j = 0; j < width; ++j) {
      const size_t i = width + j;
      if (any.test(2 * j) || any.test(2 * j + 1)) {
        above.set(j);
        t.nodes_[i] = ReceiptNode(t.nodes_[2 * i], t.nodes_[2 * i + 1]);
      } else {
        t.nodes_[i] = empty[h];
      }
    }
    any = above;
  }
  return t;
}

core::Status ReceiptTree::Add(const ReceiptFact& f) {
  RETURN_IF_ERROR(Check(f));
  filled_.set(f.Slot);
  size_t i = kReceiptTreeSlots + f.Slot;
  nodes_[i] = ReceiptLeaf(f.Slot, f.MinerID, f.ShardHash);
  // Slot 5 climbs 1029, 514, 257, 128 and so on to 1; halving 1 gives 0, which ends the loop.
  for (i /= 2; i >= 1; i /= 2) nodes_[i] = ReceiptNode(nodes_[2 * i], nodes_[2 * i + 1]);
  return {};
}

}  // namespace zelk::storage
