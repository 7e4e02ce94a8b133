// The receipt-batch digest that a miner signs over its shard receipts for one intent.
//
// BatchHash := Keccak-256 of
//   "ostrel/storage/receipt-batch" (28) | SHA-256(chain id) (32) | 12 zero bytes | contract (20)
//   | 0x00 0x02 | miner id u32 | intent id (32) | row count u16
//   | per row, sorted by (segment, shard): segment u16 | shard u8 | shard hash (32)
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kMaxBatchReceipts = 128;

struct ReceiptRow {
  uint16_t SegmentIndex = 0;
  uint8_t ShardIndex = 0;
  Hash ShardHash{};
};

// Fails, checking in this order, with "chain id must be 1..64 bytes", "receipt count %d
// outside 1..128", then per sorted row "segment %d outside 0..149", "shard %d outside 0..5"
// or "duplicate receipt slot". rows is not reordered.
[[nodiscard]] core::Result<Hash> BatchHash(std::string_view chain_id, uint32_t miner_id,
                                           std::span<const ReceiptRow> rows,
                                           const Address& contract, const Hash& intent_id);

}  // namespace zelk::storage
