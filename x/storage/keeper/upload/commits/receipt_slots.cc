/*
 * Computes shard sizes, marks slots in the receipt bitmap and reads an intent's stored receipts
 * back into a map ordered by slot.
 */
#include "x/storage/keeper/upload/commits/receipt_slots.h"

#include <algorithm>

#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {
constexpr uint64_t kDataShards = core::kDataShards;
}  // namespace

uint64_t segmentShardSize(const Intent& intent, uint16_t segment) {
  // Both factors are widened to 64 bits first, so the product cannot wrap. The check that follows
  // also keeps the subtraction after it from going below zero.
  const uint64_t offset = uint64_t{segment} * uint64_t{intent.SegmentSize};
  if (intent.FileSize <= offset) return 0;
  const uint64_t length = std::min<uint64_t>(intent.SegmentSize, intent.FileSize - offset);
  // Adding 3 before dividing by 4 rounds up: 1000 bytes give 250 per shard, 301 give 76.
  return (length + kDataShards - 1) / kDataShards;
}

core::Status setReceiptBit(core::Bytes& bitmap, uint16_t slot) {
  const size_t index = ReceiptBitmapByte(slot);
  if (index >= bitmap.size()) {
    return core::Fail(Errorf("receipt slot %d outside bitmap", {Dec(slot)}));
  }
  const uint8_t mask = ReceiptBitmapMask(slot);
  // A set bit is an error, not a no-op, so a slot cannot be counted twice unnoticed.
  if ((bitmap[index] & mask) != 0) return core::Fail(ErrReceiptSlotConflict());
  bitmap[index] = static_cast<uint8_t>(bitmap[index] | mask);
  return {};
}

core::Result<std::map<uint16_t, Receipt>> receiptsBySlot(const Keeper& k, chain::Context& ctx,
                                                         const Hash& intent_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(SlotReceiptPrefix(intent_id)));
  std::map<uint16_t, Receipt> out;
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    if (key.size() != kSlotReceiptKeyLen) {
      return core::Fail(Errorf("receipt key length %d", {Dec(key.size())}));
    }
    ASSIGN_OR_RETURN(Receipt r, DecodeReceipt(it->Value()));
    // The slot follows the prefix byte and the 32-byte id, high byte first: 0x01 0x02 is slot 258.
    out.emplace(static_cast<uint16_t>((key[33] << 8) | key[34]), r);
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

}  // namespace zelk::storage::keeper
