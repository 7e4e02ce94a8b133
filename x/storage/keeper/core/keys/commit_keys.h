// Keys of commits, activation and auto-finalisation.
//
//   0x86 | miner id u32 | active sequence u64             13  intent id | slot u16 (34 bytes)
//   0x9E | intent id | slot u16                           35  miner id u32 | sequence u64 (12)
//   0xBE 0x03 | miner id u32 | intent id | sequence u64    46  marker (a miner's forward rows of
//                                                             one intent; written and deleted
//                                                             with each 0x86 row)
//   0x87 | miner id u32 | intent id | slot u16            39  marker (miner slot index)
//   0x9C | intent id | miner id u32 | slot u16            39  record PendingActivation
//   0x90 | miner id u32 | intent id | shard hash          69  record ShardRef
//   0x88 | due height u64 | intent id                     41  16-byte queue entry
//   0x8F                                                   1  40 bytes: the last queue key
//                                                             examined, without its prefix
#pragma once

#include <cstddef>
#include <cstdint>

#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

inline constexpr size_t kForwardActiveKeyLen = 13;
inline constexpr size_t kReverseActiveKeyLen = 35;
inline constexpr size_t kMinerSlotKeyLen = 39;
inline constexpr size_t kPendingActivationKeyLen = 39;
inline constexpr size_t kShardRefKeyLen = 69;
inline constexpr size_t kAutoFinalizeQueueKeyLen = 41;

inline core::Bytes ForwardActiveKey(uint32_t miner_id, uint64_t sequence) {
  return KeyBytes({prefix::kForwardActive}).U32(miner_id).U64(sequence);
}
// A miner's active receipts.
inline core::Bytes ForwardActivePrefix(uint32_t miner_id) {
  return KeyBytes({prefix::kForwardActive}).U32(miner_id);
}
inline constexpr size_t kForwardByIntentKeyLen = 46;
inline core::Bytes ForwardByIntentKey(uint32_t miner_id, const Hash& intent_id,
                                      uint64_t sequence) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kForwardByIntent})
      .U32(miner_id)
      .Id(intent_id)
      .U64(sequence);
}
inline core::Bytes ForwardByIntentPrefix(uint32_t miner_id, const Hash& intent_id) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kForwardByIntent}).U32(miner_id).Id(intent_id);
}
inline core::Bytes ReverseActiveKey(const Hash& intent_id, uint16_t slot) {
  return KeyBytes({prefix::kReverseActive}).Id(intent_id).U16(slot);
}
inline core::Bytes ReverseActivePrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kReverseActive}).Id(intent_id);
}
inline core::Bytes MinerSlotKey(uint32_t miner_id, const Hash& intent_id, uint16_t slot) {
  return KeyBytes({prefix::kMinerSlot}).U32(miner_id).Id(intent_id).U16(slot);
}
// Every committed slot of a miner, by intent and slot.
inline core::Bytes MinerSlotPrefix(uint32_t miner_id) {
  return KeyBytes({prefix::kMinerSlot}).U32(miner_id);
}
inline core::Bytes PendingActivationKey(const Hash& intent_id, uint32_t miner_id, uint16_t slot) {
  return KeyBytes({prefix::kPendingActivation}).Id(intent_id).U32(miner_id).U16(slot);
}
inline core::Bytes PendingActivationPrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kPendingActivation}).Id(intent_id);
}
inline core::Bytes ShardRefKey(uint32_t miner_id, const Hash& intent_id, const Hash& shard_hash) {
  return KeyBytes({prefix::kShardRef}).U32(miner_id).Id(intent_id).Id(shard_hash);
}
inline core::Bytes AutoFinalizeQueueKey(uint64_t due_height, const Hash& intent_id) {
  return KeyBytes({prefix::kAutoFinalizeQueue}).U64(due_height).Id(intent_id);
}
inline core::Bytes AutoFinalizeQueuePrefix() { return KeyBytes({prefix::kAutoFinalizeQueue}); }
inline core::Bytes AutoFinalizeCursorKey() { return KeyBytes({prefix::kAutoFinalizeCursor}); }

}  // namespace zelk::storage::keeper
