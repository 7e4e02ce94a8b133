// The stored collections and records with their index families (key layout:
// keys/collection_keys.h): the owner index of collections, the intent, parent and collection
// indexes of records. A key counts as present when its value is non-empty. Index entries may
// outlive their record; the scans below delete such stale entries when they meet them (after
// the scan is closed), and nothing else cleans them.
//
// A collection changes only in UpdatedAtUnix and is never deleted; a record never changes
// through SetRecord and is deleted by DeleteRecord only. Every write goes into the caller's
// context; a failed message's writes are discarded with its branch.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_collection.h"
#include "x/storage/types/records/state_record.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The upper bound on an owner's collections.
inline constexpr int64_t kMaxCollectionsPerOwner = 1024;

// The stored collection; a value that does not decode is found with the decoder's error.
core::Result<Found<Collection>> GetCollection(const Keeper& k, chain::Context& ctx,
                                              const Hash& collection_id);
// Writes the collection and its owner index entry. The bare "collection immutable field
// cannot change" for the zero id, or when a stored collection would change its owner, name,
// description or creation time or move its update time back. The codec's refusal unchanged.
core::Status SetCollection(const Keeper& k, chain::Context& ctx, const Hash& collection_id,
                           const Collection& collection);
// The owner's live collections, counted up to `limit` (0 at once for limit <= 0). Stale
// owner index entries met on the way are deleted. "%w: malformed owner collection index"
// (collection immutable) for a bad entry, with the count reached so far.
struct CollectionCount {
  int64_t count = 0;
  core::Status status;
};
CollectionCount CountCollections(const Keeper& k, chain::Context& ctx, const Address& owner,
                                 int64_t limit);

core::Result<Found<Record>> GetRecord(const Keeper& k, chain::Context& ctx, const Hash& record_id);
// Writes the record with its intent index entry and, under a parent, its parent index entry.
// The bare "record immutable field cannot change" for the zero id or for any change of a
// stored record; a stored record may only be written again byte for byte unchanged.
core::Status SetRecord(const Keeper& k, chain::Context& ctx, const Hash& record_id,
                       const Record& record);
// Deletes the record and its own two index entries; the parent index entries of its children
// stay. An absent record is no error.
core::Status DeleteRecord(const Keeper& k, chain::Context& ctx, const Hash& record_id);
// Whether a live child hangs below the record (stale child entries are deleted on the way).
// "%w: malformed parent index" (record immutable) for a bad key.
core::Result<bool> HasRecordChildren(const Keeper& k, chain::Context& ctx, const Hash& record_id);

// Deletes every record that points at the intent and gives their number. Records below them
// that point at other intents are kept: those whose parent is deleted are moved to the root of
// their collection (their parent cleared and their parent index entry removed), the others
// stay where they hang. Bad index entries fail with "record immutable field cannot change"
// behind a detail ("malformed intent index", "intent index points to another record",
// "subtree record has no collection", "malformed child index", "child index points to
// another record"), with the number deleted so far.
struct DroppedRecords {
  uint64_t dropped = 0;
  core::Status status;
};
DroppedRecords DropRecordsForIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id);

// The 20-byte address of a message's bech32 signer; the plain "invalid signer" for a text
// that does not parse or an address of another length.
core::Result<Address> collectionSigner(std::string_view signer);

}  // namespace zelk::storage::keeper
