// What the collection tests share: ids made of one repeated byte, a finalized intent with
// active storage, and records built as an append would store them.
#pragma once

#include <string>

#include "platform/core/bigint.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_record.h"

namespace zelk::storage::keeper::testing {

inline Hash CatId(uint8_t b) {
  Hash h;
  h.fill(b);
  return h;
}

inline core::Bytes CatBytes(const Hash& h) { return core::Bytes(h.begin(), h.end()); }

// A finalized, encrypted intent of `owner` with active storage and the key hash CatId(0xEE).
inline Intent CatalogueIntent(const Address& owner) {
  Intent i;
  i.SchemaVersion = 2;
  i.Owner = owner;
  i.FileName = "album.tar";
  i.FileSize = 5'000'000;
  i.SegmentSize = 4'194'304;
  i.SegmentCount = 2;
  i.DataShards = 4;
  i.ParityShards = 2;
  i.LeafSize = 4096;
  i.CommitMode = kCommitModePinned;
  i.FileRoot = CatId(0xF0);
  i.EncryptionAlgorithm = 1;
  i.KeyHash = CatId(0xEE);
  i.Status = kIntentStatusFinalized;
  i.StorageStatus = kStorageStatusActive;
  i.AccessStatus = kAccessStatusPublic;
  i.LockedFee = core::BigInt(1000);
  i.PaidFee = core::BigInt(0);
  i.RefundedFee = core::BigInt(0);
  i.BurnedFee = core::BigInt(0);
  return i;
}

// A record of `collection` by `owner` pointing at `intent`, under `parent` (zero: none).
inline Record CatalogueRecord(const Hash& collection, const Address& owner, const Hash& intent,
                              const Hash& parent, std::string key) {
  Record r;
  r.SchemaVersion = 2;
  r.CollectionID = collection;
  r.Owner = owner;
  r.IntentID = intent;
  r.DealID = intent;
  r.ParentRecord = parent;
  r.FileRoot = CatId(0xF0);
  r.Kind = "file";
  r.Key = std::move(key);
  r.CreatedAtUnix = kNow;
  return r;
}

}  // namespace zelk::storage::keeper::testing
