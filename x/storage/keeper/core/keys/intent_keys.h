// Keys of intents and deals.
//
//   0x80 | intent id                          33  record Intent
//   0x81 | intent id | slot u16               35  record Receipt
//   0x82 | intent id                          33  record CommitSummary
//   0x83 | intent id | miner id u32           37  record MinerIntentAggregate
//   0x8D | intent id | segment index u16      35  record SegmentState
//   0x89                                       1  u64: the last intent counter handed out
//   0x8C | DeadlineUnix time | intent id      41  marker (upload deadline index)
//   0x9F | ExpiresAtUnix time | intent id     41  marker (billing expiry index)
//   0x8E | intent id                          33  record PurgeProgress (purge queue)
//   0x8B | owner address | intent id          53  marker (owner index; an entry stays when the
//                                                 intent changes hands, readers check Owner)
//   0xBE 0x01 | file root | intent id         66  marker (root index; readers check FileRoot)
//   0xBE 0x02 | shard hash | intent id |
//               slot u16                      68  marker (shard index of the slot receipts; an
//                                                 entry may outlive its receipt, readers check
//                                                 the receipt's ShardHash)
//   0xBE 0x04 | intent id                     34  marker (the intents whose locked fee the
//                                                 module holds in escrow: pending, committing
//                                                 or uploaded)
#pragma once

#include <cstddef>
#include <cstdint>

#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

inline constexpr size_t kIntentKeyLen = 33;
inline constexpr size_t kSlotReceiptKeyLen = 35;
inline constexpr size_t kCommitSummaryKeyLen = 33;
inline constexpr size_t kMinerIntentAggregateKeyLen = 37;
inline constexpr size_t kSegmentStateKeyLen = 35;
inline constexpr size_t kUploadDeadlineKeyLen = 41;
inline constexpr size_t kBillingExpiryKeyLen = 41;
inline constexpr size_t kPurgeQueueKeyLen = 33;

inline core::Bytes IntentKey(const Hash& intent_id) {
  return KeyBytes({prefix::kIntent}).Id(intent_id);
}
inline constexpr size_t kOwnerIntentKeyLen = 53;
inline core::Bytes OwnerIntentKey(const Address& owner, const Hash& intent_id) {
  return KeyBytes({prefix::kOwnerIntents}).Addr(owner).Id(intent_id);
}
// The intents that an owner has held, in ascending intent id.
inline core::Bytes OwnerIntentPrefix(const Address& owner) {
  return KeyBytes({prefix::kOwnerIntents}).Addr(owner);
}
inline constexpr size_t kOpenIntentKeyLen = 34;
inline core::Bytes OpenIntentsPrefix() {
  return KeyBytes({prefix::kIntentIndexes, prefix::kOpenIntents});
}
inline core::Bytes OpenIntentKey(const Hash& intent_id) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kOpenIntents}).Id(intent_id);
}
inline constexpr size_t kIntentByRootKeyLen = 66;
inline core::Bytes IntentsByRootPrefix(const Hash& file_root) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kIntentsByRoot}).Id(file_root);
}
inline core::Bytes IntentByRootKey(const Hash& file_root, const Hash& intent_id) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kIntentsByRoot}).Id(file_root).Id(intent_id);
}
inline constexpr size_t kReceiptByShardKeyLen = 68;
inline core::Bytes ReceiptsByShardPrefix(const Hash& shard_hash) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kReceiptsByShard}).Id(shard_hash);
}
inline core::Bytes ReceiptByShardKey(const Hash& shard_hash, const Hash& intent_id,
                                     uint16_t slot) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kReceiptsByShard})
      .Id(shard_hash)
      .Id(intent_id)
      .U16(slot);
}
inline core::Bytes SlotReceiptKey(const Hash& intent_id, uint16_t slot) {
  return KeyBytes({prefix::kSlotReceipt}).Id(intent_id).U16(slot);
}
// The receipts of one intent.
inline core::Bytes SlotReceiptPrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kSlotReceipt}).Id(intent_id);
}
inline core::Bytes CommitSummaryKey(const Hash& intent_id) {
  return KeyBytes({prefix::kCommitSummary}).Id(intent_id);
}
inline core::Bytes MinerIntentAggregateKey(const Hash& intent_id, uint32_t miner_id) {
  return KeyBytes({prefix::kMinerIntentAggregate}).Id(intent_id).U32(miner_id);
}
// The aggregates of one intent.
inline core::Bytes MinerIntentAggregatePrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kMinerIntentAggregate}).Id(intent_id);
}
inline core::Bytes SegmentStateKey(const Hash& intent_id, uint16_t segment_index) {
  return KeyBytes({prefix::kSegmentState}).Id(intent_id).U16(segment_index);
}
inline core::Bytes IntentCounterKey() { return KeyBytes({prefix::kIntentCounter}); }
inline core::Bytes UploadDeadlineKey(int64_t deadline_unix, const Hash& intent_id) {
  return KeyBytes({prefix::kUploadDeadline}).Time(deadline_unix).Id(intent_id);
}
inline core::Bytes UploadDeadlinePrefix() { return KeyBytes({prefix::kUploadDeadline}); }
inline core::Bytes BillingExpiryKey(int64_t expires_at_unix, const Hash& intent_id) {
  return KeyBytes({prefix::kBillingExpiry}).Time(expires_at_unix).Id(intent_id);
}
inline core::Bytes BillingExpiryPrefix() { return KeyBytes({prefix::kBillingExpiry}); }
inline core::Bytes PurgeQueueKey(const Hash& intent_id) {
  return KeyBytes({prefix::kPurgeQueue}).Id(intent_id);
}
inline core::Bytes PurgeQueuePrefix() { return KeyBytes({prefix::kPurgeQueue}); }

}  // namespace zelk::storage::keeper
