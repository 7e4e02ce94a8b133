// The slot arithmetic of an intent's receipts. A slot names one shard of one segment:
// slot = segment x 6 + shard (shard 0..5). The commit summary's 113-byte bitmap holds the bit
// of slot s in byte s / 8 under the mask 0x80 >> (s mod 8).
#pragma once

#include <cstdint>
#include <map>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_receipt.h"

namespace zelk::storage::keeper {

// The bytes of one shard of segment `segment`: its length (the segment size, shorter for the
// file's last segment) divided by the four data shards, rounded up; 0 for a segment that
// starts at or beyond the end of the file.
uint64_t segmentShardSize(const Intent& intent, uint16_t segment);

// Sets the slot's bit in place. Errors: "receipt slot %d outside bitmap", "receipt slot
// already holds different content" for a bit already set.
core::Status setReceiptBit(core::Bytes& bitmap, uint16_t slot);

// Every receipt of the intent by slot (0x81 | intent id | slot u16). Errors: "receipt key
// length %d", the receipt decoder's, the store's.
core::Result<std::map<uint16_t, Receipt>> receiptsBySlot(const Keeper& k, chain::Context& ctx,
                                                         const Hash& intent_id);

}  // namespace zelk::storage::keeper
