/*
 * Reads and writes the rows of collections and records and keeps their index rows in step with
 * them. Writers compare a value with the stored one first, then set the main row and its index
 * rows; deletion reads the record first, since its fields name the index rows to remove. Scans
 * gather stale index keys while they iterate and delete them only afterwards, so the store does
 * not change under an open scan. Dropping an intent's records builds on these parts: it lists the
 * ids, detaches kept children, then deletes.
 */
#include "x/storage/keeper/registry/collections/collection_store.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/collections/collection_errors.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Index rows with this value carry all their information in the key; the byte only keeps the value
// non-empty, since an empty one counts as absent.
const core::Bytes kMarker = {0x01};

// Takes the trailing 32 bytes, so the key must be at least that long; the scans check the exact
// key length before they call it.
Hash LastId(core::ByteView key) {
  Hash id;
  std::copy(key.end() - static_cast<std::ptrdiff_t>(id.size()), key.end(), id.begin());
  return id;
}

// The records of the intent named by its index, in ascending record-id order; stale entries
// are deleted.
core::Result<std::vector<Hash>> IntentRecordIds(const Keeper& k, chain::Context& ctx,
                                                const Hash& intent_id) {
  std::vector<Hash> ids;
  std::vector<core::Bytes> stale;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, RecordsByIntentPrefix(intent_id), [&](const PrefixRow& row) -> core::Result<bool> {
        // 66 bytes leave 34 in front of the trailing 32-byte record id: 32 for the intent id and 2
        // more.
        if (row.key.size() != 66) {
          return core::Fail(Wrapf(ErrRecordImmutable(), "malformed intent index"));
        }
        const Hash id = LastId(row.key);
        ASSIGN_OR_RETURN(Found<Record> rec, GetRecord(k, ctx, id));
        if (!rec.found) {
          stale.push_back(row.key);
        } else if (rec.value.IntentID != intent_id) {
          // A missing record is an expected leftover, but a live one naming another intent means
          // the index is wrong, and a drop must not delete that record.
          return core::Fail(Wrapf(ErrRecordImmutable(), "intent index points to another record"));
        } else {
          ids.push_back(id);
        }
        return true;
      }));
  RETURN_IF_ERROR(DeleteRowKeys(k, ctx, stale));
  return ids;
}

// The live children of a record of `collection_id`, with their records; stale entries are
// deleted.
core::Result<std::vector<std::pair<Hash, Record>>> ChildRecords(const Keeper& k,
                                                                 chain::Context& ctx,
                                                                 const Hash& parent_id,
                                                                 const Hash& collection_id) {
  std::vector<std::pair<Hash, Record>> children;
  std::vector<core::Bytes> stale;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, RecordChildrenPrefix(parent_id), [&](const PrefixRow& row) -> core::Result<bool> {
        if (row.key.size() != 66) {
          return core::Fail(Wrapf(ErrRecordImmutable(), "malformed child index"));
        }
        const Hash id = LastId(row.key);
        ASSIGN_OR_RETURN(Found<Record> child, GetRecord(k, ctx, id));
        if (!child.found) {
          stale.push_back(row.key);
          return true;
        }
        // Both fields must match: the parent proves the link, and the collection matters because a
        // moved child becomes a root of the collection named in its own record.
        if (child.value.CollectionID != collection_id || child.value.ParentRecord != parent_id) {
          return core::Fail(Wrapf(ErrRecordImmutable(), "child index points to another record"));
        }
        children.emplace_back(id, std::move(child.value));
        return true;
      }));
  RETURN_IF_ERROR(DeleteRowKeys(k, ctx, stale));
  return children;
}

// Moves a kept record to the root of its collection: its parent cleared, its parent index
// entry removed, its record id and every other field kept.
core::Status MoveToCollectionRoot(const Keeper& k, chain::Context& ctx, const Hash& record_id,
                                  Record record) {
  auto st = k.store(ctx);
  // The old parent is part of this key, so the entry goes before the field is cleared.
  RETURN_IF_ERROR(st.Delete(RecordChildKey(record.ParentRecord, record_id)));
  record.ParentRecord = Hash{};
  ASSIGN_OR_RETURN(core::Bytes value, EncodeRecord(record));
  // Written straight to the row, because SetRecord refuses any change of a stored record. The
  // intent and collection index rows need no update, as those two fields stay the same.
  return st.Set(DataRecordKey(record_id), value);
}

}  // namespace

core::Result<Found<Collection>> GetCollection(const Keeper& k, chain::Context& ctx,
                                              const Hash& collection_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto value, st.Get(CollectionKey(collection_id)));
  if (!value || value->empty()) return Found<Collection>{};
  ASSIGN_OR_RETURN(Collection c, DecodeCollection(*value));
  return Found<Collection>{std::move(c), true};
}

core::Status SetCollection(const Keeper& k, chain::Context& ctx, const Hash& collection_id,
                           const Collection& collection) {
  if (AllZero(collection_id)) return core::Fail(ErrCollectionImmutable());
  ASSIGN_OR_RETURN(core::Bytes value, EncodeCollection(collection));
  ASSIGN_OR_RETURN(Found<Collection> stored, GetCollection(k, ctx, collection_id));
  if (stored.found) {
    const Collection& s = stored.value;
    // An equal update time passes: over a stored 100, both 100 and 106 are accepted and 94 is
    // refused.
    if (s.Owner != collection.Owner || s.Name != collection.Name ||
        s.Description != collection.Description || s.CreatedAtUnix != collection.CreatedAtUnix ||
        collection.UpdatedAtUnix < s.UpdatedAtUnix) {
      return core::Fail(ErrCollectionImmutable());
    }
  }
  auto st = k.store(ctx);
  RETURN_IF_ERROR(st.Set(CollectionKey(collection_id), value));
  // The owner cannot change, so a rewrite hits the same index row and adds no second one. The
  // value repeats the id, which CountCollections compares with the key.
  return st.Set(OwnerCollectionKey(collection.Owner, collection_id),
                core::ByteView(collection_id.data(), collection_id.size()));
}

CollectionCount CountCollections(const Keeper& k, chain::Context& ctx, const Address& owner,
                                 int64_t limit) {
  CollectionCount out;
  if (limit <= 0) return out;
  std::vector<core::Bytes> stale;
  out.status = ScanPrefixRows(
      k, ctx, OwnerCollectionPrefix(owner), [&](const PrefixRow& row) -> core::Result<bool> {
        // 54 bytes are 2, then the 20-byte owner, then the 32-byte id, and the value must equal
        // that id.
        if (row.key.size() != 54 || row.value.size() != 32 ||
            !std::equal(row.value.begin(), row.value.end(), row.key.end() - 32)) {
          return core::Fail(Wrapf(ErrCollectionImmutable(), "malformed owner collection index"));
        }
        ASSIGN_OR_RETURN(Found<Collection> c, GetCollection(k, ctx, LastId(row.key)));
        if (!c.found || c.value.Owner != owner) {
          stale.push_back(row.key);
          return true;
        }
        // Stops at the limit: with 1024 the 1024th live collection makes this false, and rows
        // behind it are neither counted nor cleaned.
        return ++out.count < limit;
      });
  // Stale entries met before a failure are removed too; a failed message discards them.
  if (core::Status s = DeleteRowKeys(k, ctx, stale); !s && out.status) out.status = s;
  return out;
}

// Absence is a successful result with found unset, while a value that does not decode is an error.
// The scans rely on the difference: they delete index rows only for absent records.
core::Result<Found<Record>> GetRecord(const Keeper& k, chain::Context& ctx,
                                      const Hash& record_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto value, st.Get(DataRecordKey(record_id)));
  if (!value || value->empty()) return Found<Record>{};
  ASSIGN_OR_RETURN(Record r, DecodeRecord(*value));
  return Found<Record>{std::move(r), true};
}

core::Status SetRecord(const Keeper& k, chain::Context& ctx, const Hash& record_id,
                       const Record& record) {
  if (AllZero(record_id)) return core::Fail(ErrRecordImmutable());
  ASSIGN_OR_RETURN(core::Bytes value, EncodeRecord(record));
  ASSIGN_OR_RETURN(Found<Record> stored, GetRecord(k, ctx, record_id));
  if (stored.found) {
    ASSIGN_OR_RETURN(core::Bytes old, EncodeRecord(stored.value));
    // Compares encodings, so every encoded field is covered. An identical record passes and its
    // rows are set again, which also restores a lost index row.
    if (old != value) return core::Fail(ErrRecordImmutable());
  }
  auto st = k.store(ctx);
  RETURN_IF_ERROR(st.Set(DataRecordKey(record_id), value));
  RETURN_IF_ERROR(st.Set(RecordsByIntentKey(record.IntentID, record_id), kMarker));
  RETURN_IF_ERROR(st.Set(RecordsByCollectionKey(record.CollectionID, record_id), kMarker));
  if (!AllZero(record.ParentRecord)) {
    RETURN_IF_ERROR(st.Set(RecordChildKey(record.ParentRecord, record_id), kMarker));
  }
  return {};
}

core::Status DeleteRecord(const Keeper& k, chain::Context& ctx, const Hash& record_id) {
  ASSIGN_OR_RETURN(Found<Record> rec, GetRecord(k, ctx, record_id));
  if (!rec.found) return {};
  auto st = k.store(ctx);
  RETURN_IF_ERROR(st.Delete(DataRecordKey(record_id)));
  RETURN_IF_ERROR(st.Delete(RecordsByIntentKey(rec.value.IntentID, record_id)));
  RETURN_IF_ERROR(st.Delete(RecordsByCollectionKey(rec.value.CollectionID, record_id)));
  if (!AllZero(rec.value.ParentRecord)) {
    RETURN_IF_ERROR(st.Delete(RecordChildKey(rec.value.ParentRecord, record_id)));
  }
  return {};
}

core::Result<bool> HasRecordChildren(const Keeper& k, chain::Context& ctx,
                                     const Hash& record_id) {
  bool live = false;
  std::vector<core::Bytes> stale;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, RecordChildrenPrefix(record_id), [&](const PrefixRow& row) -> core::Result<bool> {
        if (row.key.size() != 66) {
          return core::Fail(Wrapf(ErrRecordImmutable(), "malformed parent index"));
        }
        ASSIGN_OR_RETURN(Found<Record> child, GetRecord(k, ctx, LastId(row.key)));
        if (child.found) {
          live = true;
          // One live child settles the answer, so stale rows after it wait for a later scan.
          return false;
        }
        stale.push_back(row.key);
        return true;
      }));
  RETURN_IF_ERROR(DeleteRowKeys(k, ctx, stale));
  return live;
}

// Takes the full id list before it changes a record, then handles each in turn: kept children are
// detached, the record is deleted and counted. A failure leaves the number of finished deletions
// in the result.
DroppedRecords DropRecordsForIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id) {
  DroppedRecords out;
  auto ids = IntentRecordIds(k, ctx, intent_id);
  if (!ids) {
    out.status = core::Fail(ids.error());
    return out;
  }
  // Only the intent's own records go. A record below one of them that points at another
  // intent belongs to that intent's file and stays; when its parent goes it moves to the
  // root of its collection. Records below such a kept record keep hanging where they are.
  const std::set<Hash> doomed(ids->begin(), ids->end());
  out.status = [&]() -> core::Status {
    for (const Hash& id : *ids) {
      ASSIGN_OR_RETURN(Found<Record> rec, GetRecord(k, ctx, id));
      if (!rec.found) continue;
      if (AllZero(rec.value.CollectionID)) {
        return core::Fail(Wrapf(ErrRecordImmutable(), "subtree record has no collection"));
      }
      ASSIGN_OR_RETURN(auto children, ChildRecords(k, ctx, id, rec.value.CollectionID));
      for (auto& [child_id, child] : children) {
        // A doomed child is left to its own turn. With P over A, both doomed, P may go first;
        // deleting A later also removes the entry under P.
        if (doomed.contains(child_id)) continue;
        RETURN_IF_ERROR(MoveToCollectionRoot(k, ctx, child_id, std::move(child)));
      }
      RETURN_IF_ERROR(DeleteRecord(k, ctx, id));
      ++out.dropped;
    }
    return {};
  }();
  return out;
}

core::Result<Address> collectionSigner(std::string_view signer) {
  auto bytes = encoding::AccountBytesFromBech32(signer);
  Address a{};
  // The length is tested before the copy, which would otherwise run past the 20-byte address or
  // leave part of it zero.
  if (!bytes || bytes->size() != a.size()) return core::Fail("invalid signer");
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

}  // namespace zelk::storage::keeper
