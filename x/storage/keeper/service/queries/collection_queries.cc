// The queries of collections and data records.
#include <algorithm>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/collections/collection_store.h"
#include "x/storage/keeper/service/queries/query_server.h"
#include "x/storage/keeper/service/queries/query_text.h"
#include "x/storage/keeper/service/queries/registry_views.h"

namespace zelk::storage::keeper {
namespace {

// The last 32 bytes of the 54 are the collection id, with 22 bytes ahead of it. The width is
// checked before LastId cuts the id out.
constexpr size_t kOwnerCollectionKeyLen = 54;
// The last 32 bytes of the 66 are the record id, with 34 bytes ahead of it.
constexpr size_t kRecordsByCollectionKeyLen = 66;

// Takes the id from the end of an index key. The key must have at least 32 bytes, which the
// callers ensure by checking its exact width first.
Hash LastId(const core::Bytes& key) {
  Hash id{};
  std::copy(key.end() - 32, key.end(), id.begin());
  return id;
}

// A candidate for the page. The creation time and the id from the index key are kept beside the
// record because the order is decided on those two.
struct MatchedRecord {
  int64_t created = 0;
  Hash id{};
  storage::Record record;
};

// The filter's order: creation time, then record id; both descending when reversed.
bool Before(const MatchedRecord& a, const MatchedRecord& b, bool reverse) {
  // The id breaks ties, so records made in the same second have a fixed order and pages do not
  // overlap. With ids 1 and 2 both created at 5, the forward order is 1, 2 and the reversed one 2,
  // 1.
  if (a.created != b.created) return reverse ? a.created > b.created : a.created < b.created;
  return reverse ? a.id > b.id : a.id < b.id;
}

}  // namespace

core::Result<QueryCollectionResponse> StorageQueryServer::Collection(
    const Call& c, const QueryCollectionRequest& req) {
  ASSIGN_OR_RETURN(Hash id, queryHash32(req.CollectionId, "collection_"));
  // A failed store read becomes an internal error, while an id without a row is reported as not
  // found, so a client can tell the two apart.
  auto got = GetCollection(k_, chain::UnwrapContext(c), id);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) {
    return std::unexpected(NotFound("collection " + req.CollectionId + " not found"));
  }
  QueryCollectionResponse r;
  r.Collection = collectionView(id, got->value);
  return r;
}

core::Result<QueryRecordResponse> StorageQueryServer::Record(const Call& c,
                                                             const QueryRecordRequest& req) {
  ASSIGN_OR_RETURN(Hash id, queryHash32(req.RecordId, "record_"));
  auto got = GetRecord(k_, chain::UnwrapContext(c), id);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) return std::unexpected(NotFound("record " + req.RecordId + " not found"));
  QueryRecordResponse r;
  r.Record = recordView(id, got->value);
  return r;
}

// Lists the collections of one owner by walking the owner index and loading each one found. There
// is no paging, and an owner without collections gets an empty list, not an error.
core::Result<QueryUserCollectionsResponse> StorageQueryServer::UserCollections(
    const Call& c, const QueryUserCollectionsRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  ASSIGN_OR_RETURN(Address owner, queryAddr20(req.User));
  QueryUserCollectionsResponse r;
  r.User = renderAddrBech32(owner);
  r.UserEvm = renderAddrEvm(owner);
  // The callback parks its own error here and returns false, which is not an error to the scan.
  // Both `walked` and `failed` must therefore be looked at afterwards.
  std::optional<core::Error> failed;
  core::Status walked = ScanPrefixRows(
      k_, ctx, OwnerCollectionPrefix(owner), [&](const PrefixRow& row) -> core::Result<bool> {
        if (row.key.size() != kOwnerCollectionKeyLen) {
          failed = core::Error::New("unexpected collection owner index key width " +
                                    std::to_string(row.key.size()));
          return false;
        }
        const Hash id = LastId(row.key);
        auto got = GetCollection(k_, ctx, id);
        if (!got) {
          failed = got.error();
          return false;
        }
        // An index row without its collection fails the whole query here, unlike the record
        // listing below, which passes over such rows.
        if (!got->found) {
          failed = core::Error::New("collection " + hex32(id) + " indexed but missing");
          return false;
        }
        r.Collections.push_back(collectionView(id, got->value));
        return true;
      });
  if (!walked) return std::unexpected(Internal(walked.error()));
  if (failed) return std::unexpected(Internal(*failed));
  return r;
}

// Finds the page in one walk over the collection's record index. Each record is loaded, tested
// against the filter and offered to a bounded heap; the heap is then sorted and the first `offset`
// entries are left out.
core::Result<QueryCollectionRecordsResponse> StorageQueryServer::CollectionRecords(
    const Call& c, const QueryCollectionRecordsRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  ASSIGN_OR_RETURN(Hash collection_id, queryHash32(req.CollectionId, "collection_"));
  // The collection is loaded before the walk so that an unknown id is answered as not found and
  // not as an empty list. The loaded value is also used in the response.
  auto coll = GetCollection(k_, ctx, collection_id);
  if (!coll) return std::unexpected(Internal(coll.error()));
  if (!coll->found) {
    return std::unexpected(NotFound("collection " + req.CollectionId + " not found"));
  }
  const CollectionFilter& f = req.Filter;
  std::optional<Hash> parent;
  // The parent id is parsed once, ahead of the scan, so a malformed one is refused without reading
  // any records.
  if (!f.ParentRecord.empty()) {
    ASSIGN_OR_RETURN(Hash p, queryHash32(f.ParentRecord, "record_"));
    parent = p;
  }
  // A negative offset counts as 0, and a limit of zero or less means the default page size. The
  // limit is then capped at kMaxListPageSize.
  const uint64_t offset = f.Offset > 0 ? static_cast<uint64_t>(f.Offset) : 0;
  uint64_t limit = f.Limit > 0 ? static_cast<uint64_t>(f.Limit) : kDefaultPageSize;
  limit = std::min<uint64_t>(limit, kMaxListPageSize);
  // Only the first offset + limit matches in the filter's order are kept: a heap whose top is
  // the last of them.
  const uint64_t keep = offset + limit;
  // Used as the heap's less-than, this puts the match that comes last in the filter's order at the
  // front, whichever way the order runs.
  auto later = [&](const MatchedRecord& a, const MatchedRecord& b) {
    return Before(a, b, f.Reverse);
  };
  std::vector<MatchedRecord> best;
  std::optional<core::Error> failed;
  core::Status walked =
      ScanPrefixRows(k_, ctx, RecordsByCollectionPrefix(collection_id),
                     [&](const PrefixRow& row) -> core::Result<bool> {
                       if (row.key.size() != kRecordsByCollectionKeyLen) {
                         failed = core::Error::New("unexpected record collection index key width " +
                                                   std::to_string(row.key.size()));
                         return false;
                       }
                       const Hash id = LastId(row.key);
                       auto got = GetRecord(k_, ctx, id);
                       if (!got) {
                         failed = got.error();
                         return false;
                       }
                       // Index rows whose record is gone, or whose record now names another
                       // collection, are skipped without an error.
                       if (!got->found) return true;
                       const storage::Record& rec = got->value;
                       if (rec.CollectionID != collection_id) return true;
                       if (!f.Kind.empty() && rec.Kind != f.Kind) return true;
                       if (!f.Key.empty() && rec.Key != f.Key) return true;
                       if (parent && rec.ParentRecord != *parent) return true;
                       // Both time bounds are exclusive and 0 switches a bound off. With AfterUnix
                       // 100, a record created at 100 is left out and one created at 101 is kept.
                       if (f.AfterUnix != 0 && !(f.AfterUnix < rec.CreatedAtUnix)) return true;
                       if (f.BeforeUnix != 0 && !(f.BeforeUnix > rec.CreatedAtUnix)) return true;
                       MatchedRecord m{rec.CreatedAtUnix, id, rec};
                       // front() below needs a heap with something in it, so `keep` must be above
                       // zero, and with it the page size constants.
                       if (best.size() < keep) {
                         best.push_back(std::move(m));
                         std::push_heap(best.begin(), best.end(), later);
                       } else if (later(m, best.front())) {
                         // pop_heap moves the worst match to the back, where it is overwritten,
                         // and push_heap restores the order. With keep 2 and times 10 and 20 held,
                         // a record at 15 replaces 20, while one at 25 is dropped.
                         std::pop_heap(best.begin(), best.end(), later);
                         best.back() = std::move(m);
                         std::push_heap(best.begin(), best.end(), later);
                       }
                       return true;
                     });
  if (!walked) return std::unexpected(Internal(walked.error()));
  if (failed) return std::unexpected(Internal(*failed));
  // Turns the heap into a list in the filter's order, first match at index 0. It must use the same
  // comparison the heap was built with.
  std::sort_heap(best.begin(), best.end(), later);
  QueryCollectionRecordsResponse r;
  r.Collection = collectionView(collection_id, coll->value);
  // The filter is echoed as received, not with the defaulted or capped page values.
  r.Filter = f;
  // With offset 2 and limit 3 at most 5 matches were kept, and indexes 2 to 4 go out. An offset
  // past the last match gives an empty page.
  for (uint64_t i = offset; i < best.size(); ++i) {
    r.Records.push_back(recordView(best[i].id, best[i].record));
  }
  return r;
}

}  // namespace zelk::storage::keeper
