// The root of an intent's receipt tree: a fixed tree of 1024 receipt slots.
//
// ReceiptLeaf  := SHA-256 of "ostrel/storage/receipt-leaf" (27) | miner id u32 | slot u16 |
//                 shard hash (32)
// receipt node := SHA-256 of "ostrel/storage/receipt-node" (27) | left (32) | right (32)
// empty slot   := SHA-256 of "ostrel/storage/empty-receipt" (28)
// The 1024 leaves are folded pairwise ten times into the root.
#pragma once

#include <cstdint>
#include <span>

#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kReceiptTreeSlots = 1024;

struct ReceiptFact {
  uint16_t Slot = 0;
  uint32_t MinerID = 0;
  Hash ShardHash{};
};

Hash ReceiptLeaf(uint16_t slot, uint32_t miner_id, const Hash& shard_hash);

// facts may come in any order. Fails on the first failing fact in input order with
// "receipt slot %d outside 0..1023" or "duplicate receipt slot".
[[nodiscard]] core::Result<Hash> ReceiptRoot(std::span<const ReceiptFact> facts);

}  // namespace zelk::storage
