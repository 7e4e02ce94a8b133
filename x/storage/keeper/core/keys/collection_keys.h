// Keys of collections, data records and key envelopes.
//
//   0x97 0x01 | collection id                     34  record Collection
//   0x97 0x02 | owner address | collection id     54  the collection id
//   0x98 0x01 | record id                         34  record Record
//   0x98 0x02 | intent id | record id             66  marker
//   0x98 0x03 | parent record id | record id      66  marker
//   0x98 0x04 | collection id | record id         66  marker
//   0x99 0x01 | envelope id                       34  record Envelope
//   0x99 0x02 | intent id | envelope id           66  marker
//   0x99 0x04 | intent id | recipient address     54  marker (delegated revocation)
#pragma once

#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

inline core::Bytes CollectionKey(const Hash& collection_id) {
  return KeyBytes({prefix::kCollections, prefix::kRecord}).Id(collection_id);
}
inline core::Bytes OwnerCollectionKey(const Address& owner, const Hash& collection_id) {
  return KeyBytes({prefix::kCollections, prefix::kOwnerCollections}).Addr(owner).Id(collection_id);
}
inline core::Bytes OwnerCollectionPrefix(const Address& owner) {
  return KeyBytes({prefix::kCollections, prefix::kOwnerCollections}).Addr(owner);
}
inline core::Bytes DataRecordKey(const Hash& record_id) {
  return KeyBytes({prefix::kDataRecords, prefix::kRecord}).Id(record_id);
}
inline core::Bytes RecordsByIntentKey(const Hash& intent_id, const Hash& record_id) {
  return KeyBytes({prefix::kDataRecords, prefix::kRecordsByIntent}).Id(intent_id).Id(record_id);
}
inline core::Bytes RecordsByIntentPrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kDataRecords, prefix::kRecordsByIntent}).Id(intent_id);
}
inline core::Bytes RecordsByCollectionKey(const Hash& collection_id, const Hash& record_id) {
  return KeyBytes({prefix::kDataRecords, prefix::kRecordsByCollection})
      .Id(collection_id)
      .Id(record_id);
}
inline core::Bytes RecordsByCollectionPrefix(const Hash& collection_id) {
  return KeyBytes({prefix::kDataRecords, prefix::kRecordsByCollection}).Id(collection_id);
}
inline core::Bytes RecordChildKey(const Hash& parent_id, const Hash& record_id) {
  return KeyBytes({prefix::kDataRecords, prefix::kRecordChildren}).Id(parent_id).Id(record_id);
}
inline core::Bytes RecordChildrenPrefix(const Hash& parent_id) {
  return KeyBytes({prefix::kDataRecords, prefix::kRecordChildren}).Id(parent_id);
}
inline core::Bytes EnvelopeKey(const Hash& envelope_id) {
  return KeyBytes({prefix::kKeyEnvelopes, prefix::kRecord}).Id(envelope_id);
}
inline core::Bytes EnvelopesByIntentKey(const Hash& intent_id, const Hash& envelope_id) {
  return KeyBytes({prefix::kKeyEnvelopes, prefix::kEnvelopesByIntent})
      .Id(intent_id)
      .Id(envelope_id);
}
inline core::Bytes EnvelopesByIntentPrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kKeyEnvelopes, prefix::kEnvelopesByIntent}).Id(intent_id);
}
inline core::Bytes DelegatedRevocationKey(const Hash& intent_id, const Address& recipient) {
  return KeyBytes({prefix::kKeyEnvelopes, prefix::kDelegatedRevocation})
      .Id(intent_id)
      .Addr(recipient);
}

}  // namespace zelk::storage::keeper
