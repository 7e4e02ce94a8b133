#include "x/storage/types/rules/receipt_root.h"

#include <array>
#include <bitset>
#include <string>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/preimage.h"
#include "x/storage/types/rules/errors.h"

namespace zelk::storage {
namespace {

Hash ReceiptNode(const Hash& left, const Hash& right) {
  internal::Preimage p(91);
  p.Tag("ostrel/storage/receipt-node").Raw(left).Raw(right);
  return core::Sha256(p.View());
}

}  // namespace

Hash ReceiptLeaf(uint16_t slot, uint32_t miner_id, const Hash& shard_hash) {
  internal::Preimage p(65);
  p.Tag("ostrel/storage/receipt-leaf").U32(miner_id).U16(slot).Raw(shard_hash);
  return core::Sha256(p.View());
}

core::Result<Hash> ReceiptRoot(std::span<const ReceiptFact> facts) {
  const Hash empty = core::Sha256(core::AsBytes("ostrel/storage/empty-receipt"));
  std::array<Hash, kReceiptTreeSlots> level;
  level.fill(empty);
  std::bitset<kReceiptTreeSlots> filled;
  for (const ReceiptFact& f : facts) {
    if (f.Slot >= kReceiptTreeSlots) {
      return RulesFail(RulesReason::kReceiptSlotRange,
                       {std::to_string(f.Slot), std::to_string(kReceiptTreeSlots - 1)});
    }
    if (filled.test(f.Slot)) return RulesFail(RulesReason::kDuplicateReceiptSlot);
    filled.set(f.Slot);
    level[f.Slot] = ReceiptLeaf(f.Slot, f.MinerID, f.ShardHash);
  }
  for (size_t n = kReceiptTreeSlots; n > 1; n /= 2) {
    for (size_t i = 0; i < n / 2; ++i) level[i] = ReceiptNode(level[2 * i], level[2 * i + 1]);
  }
  return level[0];
}

}  // namespace zelk::storage
