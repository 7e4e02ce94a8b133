/*
 * Hashes single receipts into leaves, and gets a set's root by building the whole tree and reading
 * its top node.
 */
#include "x/storage/types/rules/receipt_root.h"

#include <string>

#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/rules/preimage.h"
#include "x/storage/types/rules/receipt_tree.h"

namespace zelk::storage {

Hash ReceiptLeaf(uint16_t slot, uint32_t miner_id, const Hash& shard_hash) {
  // 27 tag bytes, 4 of miner id, 2 of slot and 32 of hash.
  internal::Preimage p(65);
  p.Tag("ostrel/storage/receipt-leaf").U32(miner_id).U16(slot).Raw(shard_hash);
  return core::Sha256(p.View());
}

core::Result<Hash> ReceiptRoot(std::span<const ReceiptFact> facts) {
  ASSIGN_OR_RETURN(ReceiptTree tree, ReceiptTree::Build(facts));
  return tree.Root();
}

}  // namespace zelk::storage
