// The collection and record queries through the query router.
#include <gtest/gtest.h>

#include "x/storage/keeper/registry/collections/collection_store.h"
#include "x/storage/keeper/service/queries/tests/query_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// Puts rows straight into the store with the keeper's setters and reads them back through the
// router, so the tests cover request parsing, filtering and rendering together.
class CollectionQueriesTest : public QueryFixture {
 protected:
  // Returns void because `ASSERT_TRUE` needs it. A failed write leaves this helper but not the
  // calling test, which runs on with the failure recorded.
  void PutCollection(const Hash& id, const Address& owner) {
    Collection c;
    c.SchemaVersion = 2;
    c.Owner = owner;
    c.Name = "photos";
    c.CreatedAtUnix = 100;
    c.UpdatedAtUnix = 100;
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetCollection(keeper, ctx, id, c).has_value());
  }
  // Record `n` of the collection, created at `created`.
  Hash PutRecordAt(const Hash& collection, uint32_t n, int64_t created, std::string kind = "doc") {
    Record r;
    r.SchemaVersion = 2;
    r.CollectionID = collection;
    r.Owner = Addr(0x21);
    r.IntentID = Id(0x44);
    r.Kind = std::move(kind);
    r.CreatedAtUnix = created;
    // The collection's first byte goes into the id to keep record `n` of one collection apart from
    // record `n` of another. Collections used side by side in a test should therefore differ in
    // that byte.
    const Hash id = IdOf(n, collection[0]);
    chain::Context ctx = Ctx();
    // `EXPECT_TRUE` rather than `ASSERT_TRUE`, since this function returns a value.
    EXPECT_TRUE(SetRecord(keeper, ctx, id, r).has_value());
    return id;
  }
  // Gives the record ids in the order of the response. They are bare hex without a "record_"
  // prefix, so expected values come from `HexEncode` alone.
  std::vector<std::string> Listed(const CollectionFilter& f, const Hash& collection) {
    QueryCollectionRecordsRequest req;
    req.CollectionId = "collection_" + core::HexEncode(collection);
    req.Filter = f;
    auto a = Ask<QueryCollectionRecordsResponse>("CollectionRecords", req);
    EXPECT_EQ(a.code, chain::kGrpcOk) << a.text;
    std::vector<std::string> out;
    for (const DataRecord& r : a.response.Records) out.push_back(r.RecordId);
    return out;
  }
};

TEST_F(CollectionQueriesTest, RecordsComeFilteredOrderedAndPagedAfterTheOrdering) {
  const Hash c1 = Id(0x01);
  const Hash c2 = Id(0x02);
  PutCollection(c1, Addr(0x21));
  PutCollection(c2, Addr(0x21));
  // Ten records of c1: numbers 0..9 created at 100 + n / 2 (pairs share a time), the odd
  // numbers of kind "img"; and records of c2 that never show.
  std::vector<std::string> ids;
  for (uint32_t n = 0; n < 10; ++n) {
    // Numbers 0 and 1 get time 100, 2 and 3 get 101, up to 8 and 9 at 104. Within a pair the time
    // can't decide, so the expected order also rests on the record ids rising with `n`.
    ids.push_back(core::HexEncode(PutRecordAt(c1, n, 100 + n / 2, n % 2 ? "img" : "doc")));
  }
  // Time 50 is earlier than any record of `c1`, so a record leaking from `c2` would come first in
  // the plain listing.
  for (uint32_t n = 0; n < 5; ++n) PutRecordAt(c2, n, 50);
  auto pick = [&](std::initializer_list<int> at) {
    std::vector<std::string> out;
    for (int i : at) out.push_back(ids[static_cast<size_t>(i)]);
    return out;
  };
  struct Case {
    const char* name;
    CollectionFilter filter;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  cases.push_back({"all in order", {}, pick({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})});
  // Ties turn round too: 9 comes before 8 although both were created at 104.
  CollectionFilter reverse;
  reverse.Reverse = true;
  cases.push_back({"reversed", reverse, pick({9, 8, 7, 6, 5, 4, 3, 2, 1, 0})});
  CollectionFilter page;
  page.Offset = 2;
  page.Limit = 3;
  cases.push_back({"offset 2 limit 3", page, pick({2, 3, 4})});
  // With ten records, offset 10 skips them all. `Listed` still expects an OK status, so running
  // past the end is an empty page and not an error.
  CollectionFilter beyond;
  beyond.Offset = 10;
  cases.push_back({"offset at the count", beyond, {}});
  // The bounds are strict: 101 drops records 2 and 3, 104 drops 8 and 9, and times 102 and 103
  // leave 4 to 7.
  CollectionFilter window;
  window.AfterUnix = 101;
  window.BeforeUnix = 104;
  cases.push_back({"after and before exclude equal times", window, pick({4, 5, 6, 7})});
  CollectionFilter kind;
  kind.Kind = "img";
  cases.push_back({"kind", kind, pick({1, 3, 5, 7, 9})});
  CollectionFilter kind_case;
  kind_case.Kind = "IMG";
  cases.push_back({"kind is case-sensitive", kind_case, {}});
  // All ten records come back because they fit within the default page size, which the next test
  // pins at 256.
  CollectionFilter negative;
  negative.Offset = -3;
  negative.Limit = -1;
  cases.push_back(
      {"negative offset and limit act as none", negative, pick({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Listed(c.filter, c1), c.want);
  }
}

// 1005 records exceed both the default of 256 and the cap of 1000, so each limit shows in the size
// of the answer.
TEST_F(CollectionQueriesTest, APageHoldsAtMostTheCapAndTheDefaultWithoutALimit) {
  const Hash c1 = Id(0x01);
  PutCollection(c1, Addr(0x21));
  for (uint32_t n = 0; n < 1005; ++n) PutRecordAt(c1, n, 100 + n);
  CollectionFilter none;
  EXPECT_EQ(Listed(none, c1).size(), 256u);
  CollectionFilter huge;
  huge.Limit = 5000;
  auto capped = Listed(huge, c1);
  ASSERT_EQ(capped.size(), 1000u);
  // Times rise with `n` here, so number 999 in last place shows that the cap keeps the first 1000
  // records in order.
  EXPECT_EQ(capped.back(), core::HexEncode(IdOf(999, c1[0])));
  CollectionFilter tail;
  // The cap bounds the size of a page, not how far an offset reaches: skipping 1000 of 1005 leaves
  // five, fewer than the limit of 10.
  tail.Limit = 10;
  tail.Offset = 1000;
  EXPECT_EQ(Listed(tail, c1).size(), 5u);
}

TEST_F(CollectionQueriesTest, IdsParseInEveryFormAndAbsentOnesRepeatTheText) {
  const Hash c1 = Id(0xc1);
  PutCollection(c1, Addr(0x21));
  const std::string hex = core::HexEncode(c1);
  // The prefix, "0x" and outer spaces are each optional and can be combined; the answer carries
  // the bare hex in every case.
  for (std::string text : {"collection_" + hex, hex, "0x" + hex, "  collection_0x" + hex + " "}) {
    SCOPED_TRACE(text);
    QueryCollectionRequest req;
    req.CollectionId = text;
    auto a = Ask<QueryCollectionResponse>("Collection", req);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    EXPECT_EQ(a.response.Collection.CollectionId, hex);
    EXPECT_EQ(a.response.Collection.Name, "photos");
  }
  QueryCollectionRequest absent;
  // The leading space is deliberate: the error must repeat the text as it was sent, not a trimmed
  // or parsed form.
  absent.CollectionId = " collection_" + core::HexEncode(Id(0xc2));
  auto a = Ask<QueryCollectionResponse>("Collection", absent);
  EXPECT_EQ(a.code, chain::kGrpcNotFound);
  EXPECT_EQ(a.text, "collection " + absent.CollectionId + " not found");

  // A bad parent is refused only once the collection is found.
  QueryCollectionRecordsRequest bad_parent;
  bad_parent.CollectionId = absent.CollectionId;
  bad_parent.Filter.ParentRecord = "nope";
  EXPECT_EQ(Ask<QueryCollectionRecordsResponse>("CollectionRecords", bad_parent).code,
            chain::kGrpcNotFound);
  bad_parent.CollectionId = hex;
  auto refused = Ask<QueryCollectionRecordsResponse>("CollectionRecords", bad_parent);
  EXPECT_EQ(refused.code, chain::kGrpcInvalidArgument);
  EXPECT_EQ(refused.text, "id must be 64 hex characters, got \"nope\"");

  // `PutRecordAt` sets no deal, parent or file root, which shows the two renderings of an unset
  // hash: empty for the optional links, 64 zeros for the root.
  const Hash rec = PutRecordAt(c1, 1, 5);
  QueryRecordRequest record;
  record.RecordId = "record_" + core::HexEncode(rec);
  auto r = Ask<QueryRecordResponse>("Record", record);
  ASSERT_EQ(r.code, chain::kGrpcOk) << r.text;
  EXPECT_EQ(r.response.Record.IntentId, "intent_" + core::HexEncode(Id(0x44)));
  EXPECT_EQ(r.response.Record.DealId, "");
  EXPECT_EQ(r.response.Record.ParentRecord, "");
  EXPECT_EQ(r.response.Record.FileRoot, std::string(64, '0'));
  record.RecordId = "record_" + core::HexEncode(Id(0x99));
  auto missing = Ask<QueryRecordResponse>("Record", record);
  EXPECT_EQ(missing.code, chain::kGrpcNotFound);
  EXPECT_EQ(missing.text, "record " + record.RecordId + " not found");
}

TEST_F(CollectionQueriesTest, UserCollectionsListsByCollectionIdWithBothAddressForms) {
  // Stored out of order, 0x09 before 0x03, so that the answer can't pass by following insertion
  // order. 0x05 belongs to another owner and would raise the count if it were let through.
  PutCollection(Id(0x09), Addr(0x21));
  PutCollection(Id(0x03), Addr(0x21));
  PutCollection(Id(0x05), Addr(0x22));
  QueryUserCollectionsRequest req;
  req.User = Bech32(Addr(0x21));
  auto a = Ask<QueryUserCollectionsResponse>("UserCollections", req);
  ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
  ASSERT_EQ(a.response.Collections.size(), 2u);
  EXPECT_EQ(a.response.Collections[0].CollectionId, core::HexEncode(Id(0x03)));
  EXPECT_EQ(a.response.User, Bech32(Addr(0x21)));
  EXPECT_TRUE(a.response.UserEvm.starts_with("0x"));
  // The zero address is a valid request: it gets OK with no collections, and both address forms
  // come back empty instead of as rendered zeros.
  req.User = Bech32(Address{});
  auto zero = Ask<QueryUserCollectionsResponse>("UserCollections", req);
  ASSERT_EQ(zero.code, chain::kGrpcOk) << zero.text;
  EXPECT_EQ(zero.response.User, "");
  EXPECT_EQ(zero.response.UserEvm, "");
  EXPECT_TRUE(zero.response.Collections.empty());
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
