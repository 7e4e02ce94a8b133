// A forward active row read back (active_projection.h has the layout) and the ActiveReceipt it
// gives with its receipt.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/chain/store/kv_store.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/upload/receipts/active_receipt.h"
#include "x/storage/types/records/state_receipt.h"

namespace zelk::storage::keeper {

struct ActiveRow {
  uint32_t miner = 0;
  uint64_t seq = 0;
  Hash intent_id{};
  uint16_t slot = 0;
};

// The row of a 13-byte forward key and a 34-byte value; nothing for any other shape.
std::optional<ActiveRow> ParseForwardRow(core::ByteView key, core::ByteView value);
// The intent id and slot of a 34-byte forward value; nothing for any other length.
std::optional<ActiveRow> ParseForwardValue(core::ByteView value);

// The values of a forward row (intent id | slot u16) and of a reverse row (miner u32 |
// sequence u64).
core::Bytes ForwardActiveValue(const Hash& intent_id, uint16_t slot);
core::Bytes ReverseActiveValue(uint32_t miner_id, uint64_t seq);

ActiveReceipt ActiveReceiptOf(const ActiveRow& row, const Receipt& receipt);

// The three rows of one active receipt, written or deleted together: the miner's forward row
// (0x86), its by-intent marker (0xBE 0x03) and the slot's reverse row (0x9E).
core::Status PutActiveRows(chain::KVStore& st, uint32_t miner_id, uint64_t seq,
                           const Hash& intent_id, uint16_t slot);
core::Status DeleteActiveRows(chain::KVStore& st, uint32_t miner_id, uint64_t seq,
                              const Hash& intent_id, uint16_t slot);

}  // namespace zelk::storage::keeper
