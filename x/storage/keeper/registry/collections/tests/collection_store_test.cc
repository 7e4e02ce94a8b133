// The collection and record store: the write rules of both records, the owner count with its
// limit and stale entries, child lookups, and the drop of an intent's records.
#include "x/storage/keeper/registry/collections/collection_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// The update time starts ten seconds after creation. The "earlier update" case below moves it back
// to kNow + 9, which is still later than the creation time, so its refusal must come from the
// comparison with the stored value.
Collection SampleCollection(const Address& owner, std::string name) {
  Collection c;
  c.SchemaVersion = 2;
  c.Owner = owner;
  c.Name = std::move(name);
  c.Description = "holiday pictures";
  c.CreatedAtUnix = kNow;
  c.UpdatedAtUnix = kNow + 10;
  return c;
}

// Looks at three layers: the read itself, the optional value, and its bytes. A failed read, a
// missing key and an empty value all count as not present.
bool Present(KeeperFixture& f, const core::Bytes& key) {
  auto v = f.Store().Get(key);
  return v.has_value() && v->has_value() && !(*v)->empty();
}

TEST(CollectionStore, StoredCollectionsKeepTheirFixedFields) {
  // Each case edits a copy of a stored collection and writes it again under the same id. Only the
  // update time may differ, and only forwards; "same" shows that an identical write is accepted
  // too.
  struct Case {
    std::string name;
    std::function<void(Collection&)> change;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"same", [](Collection&) {}, true},
      {"later update", [](Collection& c) { c.UpdatedAtUnix += 5; }, true},
      {"earlier update", [](Collection& c) { c.UpdatedAtUnix -= 1; }, false},
      {"owner", [](Collection& c) { c.Owner = Addr(0x22); }, false},
      {"name", [](Collection& c) { c.Name = "other"; }, false},
      {"description", [](Collection& c) { c.Description = ""; }, false},
      {"created", [](Collection& c) { c.CreatedAtUnix += 1; }, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new fixture per case keeps an accepted change from becoming the stored state that the next
    // case is compared with.
    KeeperFixture f;
    chain::Context ctx = f.Ctx();
    const Collection c = SampleCollection(Addr(0x11), "photos");
    ASSERT_TRUE(SetCollection(f.keeper, ctx, CatId(1), c));
    Collection next = c;
    tc.change(next);
    auto s = SetCollection(f.keeper, ctx, CatId(1), next);
    EXPECT_EQ(s.has_value(), tc.ok);
    if (!s) {
      EXPECT_EQ(s.error().Text(), "collection immutable field cannot change");
    }
    auto got = GetCollection(f.keeper, ctx, CatId(1));
    ASSERT_TRUE(got && got->found);
    // A refused write must leave the first version whole, so the expected value depends on the
    // outcome: the edited copy after success, the original after a refusal.
    EXPECT_EQ(got->value, tc.ok ? next : c);
  }
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  // The all-zero id is refused even though nothing is stored under it, and with the same text as a
  // changed field. The last check shows that the refusal comes without a write.
  auto zero = SetCollection(f.keeper, ctx, Hash{}, SampleCollection(Addr(0x11), "x"));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "collection immutable field cannot change");
  EXPECT_FALSE(Present(f, CollectionKey(Hash{})));
}

TEST(CollectionStore, RecordsAreWrittenOnlyUnchanged) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  // The arguments are collection, owner, intent, parent and name. Parent 0x50 is never stored in
  // this test, so the successful write below also shows that SetRecord does not ask for the parent
  // to exist.
  const Record r = CatalogueRecord(CatId(1), Addr(0x11), CatId(0xA1), CatId(0x50), "a.jpg");
  ASSERT_TRUE(SetRecord(f.keeper, ctx, CatId(2), r));
  EXPECT_TRUE(Present(f, RecordsByIntentKey(CatId(0xA1), CatId(2))));
  EXPECT_TRUE(Present(f, RecordChildKey(CatId(0x50), CatId(2))));
  // Removing one index entry by hand makes the next write observable: if SetRecord returned early
  // on an identical record, the entry would stay missing.
  ASSERT_TRUE(f.Store().Delete(RecordsByIntentKey(CatId(0xA1), CatId(2))));
  ASSERT_TRUE(SetRecord(f.keeper, ctx, CatId(2), r));  // rewrites its index entries
  EXPECT_TRUE(Present(f, RecordsByIntentKey(CatId(0xA1), CatId(2))));
  Record changed = r;
  // Unlike a collection, whose update time may advance, a record that differs by a single second
  // is refused.
  changed.CreatedAtUnix += 1;
  auto s = SetRecord(f.keeper, ctx, CatId(2), changed);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "record immutable field cannot change");
  auto zero = SetRecord(f.keeper, ctx, Hash{}, r);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "record immutable field cannot change");
  ASSERT_TRUE(DeleteRecord(f.keeper, ctx, CatId(9)));  // nothing there: no error
  ASSERT_TRUE(DeleteRecord(f.keeper, ctx, CatId(2)));
  // Deletion has to clear the record and both index entries together. A leftover entry would still
  // list the record under its intent or its parent.
  EXPECT_FALSE(Present(f, DataRecordKey(CatId(2))));
  EXPECT_FALSE(Present(f, RecordsByIntentKey(CatId(0xA1), CatId(2))));
  EXPECT_FALSE(Present(f, RecordChildKey(CatId(0x50), CatId(2))));
}

TEST(CollectionStore, CountStopsAtTheLimitAndDropsStaleEntries) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  // The ids are 16, 32, 48, 64 and 80, which leaves room for the entry with id 1 to come before
  // all of them.
  for (uint8_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(SetCollection(f.keeper, ctx, CatId(i * 16),
                              SampleCollection(Addr(0x11), "c" + std::to_string(i))));
  }
  // An entry without a collection sorts first and is deleted even though the count stops.
  ASSERT_TRUE(f.Store().Set(OwnerCollectionKey(Addr(0x11), CatId(1)), CatBytes(CatId(1))));
  EXPECT_EQ(CountCollections(f.keeper, ctx, Addr(0x11), 0).count, 0);
  // The walk meets id 1 first, drops it without counting it, then counts 16, 32 and 48 and stops
  // at the limit. A stale entry therefore uses up none of the limit.
  CollectionCount three = CountCollections(f.keeper, ctx, Addr(0x11), 3);
  ASSERT_TRUE(three.status);
  EXPECT_EQ(three.count, 3);
  EXPECT_FALSE(Present(f, OwnerCollectionKey(Addr(0x11), CatId(1))));
  // With a limit above the real number, the count is the full five, so the earlier call that
  // stopped at three removed no live entry.
  EXPECT_EQ(CountCollections(f.keeper, ctx, Addr(0x11), 1024).count, 5);
  EXPECT_EQ(CountCollections(f.keeper, ctx, Addr(0x22), 1024).count, 0);

  // The key names collection 0xFF but the value holds 0xFE. This is an error and not a stale entry
  // to be dropped, because key and value disagree about which collection is meant.
  ASSERT_TRUE(f.Store().Set(OwnerCollectionKey(Addr(0x11), CatId(0xFF)), CatBytes(CatId(0xFE))));
  CollectionCount bad = CountCollections(f.keeper, ctx, Addr(0x11), 1024);
  ASSERT_FALSE(bad.status);
  EXPECT_EQ(bad.status.error().Text(),
            "collection immutable field cannot change: malformed owner collection index");
  // The five collections counted before the broken entry are still reported next to the error, so
  // a caller has to look at the status before using the count.
  EXPECT_EQ(bad.count, 5);
}

TEST(CollectionStore, StaleChildEntriesAreNoChildren) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  // Only the index entry is written, with no record 7 behind it. The lookup must check the record
  // itself, answer false and remove the entry.
  ASSERT_TRUE(f.Store().Set(RecordChildKey(CatId(1), CatId(7)), core::Bytes{1}));
  auto has = HasRecordChildren(f.keeper, ctx, CatId(1));
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
  EXPECT_FALSE(Present(f, RecordChildKey(CatId(1), CatId(7))));
  // Storing record 7 with parent 1 creates the same index key again, this time with a record
  // behind it, so the answer turns to true.
  ASSERT_TRUE(SetRecord(f.keeper, ctx, CatId(7),
                        CatalogueRecord(CatId(3), Addr(0x11), CatId(0xA1), CatId(1), "k")));
  has = HasRecordChildren(f.keeper, ctx, CatId(1));
  ASSERT_TRUE(has);
  EXPECT_TRUE(*has);
}

// A transfer drops the intent's own records only. Below them hang records of other intents:
// those lose their parent and move to the root of the collection, with their own children
// still below them.
//
//   A (I) -- C (J) -- D (J)          after the drop of I:   C (J, root) -- D (J)
//   B (I) -- E (I)                                         (A, B and E gone)
TEST(CollectionStore, DroppingAnIntentKeepsRecordsOfOtherIntents) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  const Hash col = CatId(0xC0), i = CatId(0xA1), j = CatId(0xA2);
  const Hash a = CatId(0x10), b = CatId(0x20), c = CatId(0x30), d = CatId(0x40), e = CatId(0x50);
  const Address owner = Addr(0x11);
  // C is the case that matters: it belongs to J but its parent A belongs to I. D tests the level
  // below it, and E tests a child that goes together with its parent.
  for (const auto& [id, rec] : std::vector<std::pair<Hash, Record>>{
           {a, CatalogueRecord(col, owner, i, Hash{}, "a")},
           {b, CatalogueRecord(col, owner, i, Hash{}, "b")},
           {c, CatalogueRecord(col, owner, j, a, "c")},
           {d, CatalogueRecord(col, owner, j, c, "d")},
           {e, CatalogueRecord(col, owner, i, b, "e")}}) {
    ASSERT_TRUE(SetRecord(f.keeper, ctx, id, rec));
  }
  EXPECT_EQ(DropRecordsForIntent(f.keeper, ctx, CatId(0x77)).dropped, 0u);
  // The count is three, for A, B and E. C is rewritten but not dropped, so it does not add to the
  // number.
  DroppedRecords dropped = DropRecordsForIntent(f.keeper, ctx, i);
  ASSERT_TRUE(dropped.status) << dropped.status.error().Text();
  EXPECT_EQ(dropped.dropped, 3u);
  for (const Hash& gone : {a, b, e}) {
    EXPECT_FALSE(Present(f, DataRecordKey(gone)));
    EXPECT_FALSE(Present(f, RecordsByIntentKey(i, gone)));
  }
  EXPECT_FALSE(Present(f, RecordChildKey(b, e)));
  EXPECT_FALSE(Present(f, RecordChildKey(a, c)));
  auto kept_c = GetRecord(f.keeper, ctx, c);
  ASSERT_TRUE(kept_c && kept_c->found);
  // Comparing the whole record shows that the move clears the parent and leaves the other fields,
  // such as owner, intent and name, as they were.
  Record want_c = CatalogueRecord(col, owner, j, Hash{}, "c");
  EXPECT_EQ(kept_c->value, want_c);
  auto kept_d = GetRecord(f.keeper, ctx, d);
  ASSERT_TRUE(kept_d && kept_d->found);
  // Only a direct child of a dropped record moves to the root. D hangs below C, which stays, so
  // its parent and its child index entry must be unchanged.
  EXPECT_EQ(kept_d->value.ParentRecord, c);
  EXPECT_TRUE(Present(f, RecordChildKey(c, d)));
  EXPECT_TRUE(Present(f, RecordsByIntentKey(j, c)));
  EXPECT_TRUE(Present(f, RecordsByIntentKey(j, d)));
  // The moved record can be removed like any root record: no child index points at it now.
  auto has = HasRecordChildren(f.keeper, ctx, a);
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
}

TEST(CollectionStore, BrokenIndexesFailTheDrop) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  const Hash i = CatId(0xA1);
  ASSERT_TRUE(SetRecord(f.keeper, ctx, CatId(2),
                        CatalogueRecord(CatId(1), Addr(0x11), CatId(0xA2), Hash{}, "x")));
  // Record 2 belongs to intent 0xA2, and this entry lists it under 0xA1 as well. Dropping by the
  // index alone would delete a record of another intent, so the drop must compare the intent in
  // the record and fail.
  ASSERT_TRUE(f.Store().Set(RecordsByIntentKey(i, CatId(2)), core::Bytes{1}));
  DroppedRecords wrong = DropRecordsForIntent(f.keeper, ctx, i);
  ASSERT_FALSE(wrong.status);
  EXPECT_EQ(wrong.status.error().Text(),
            "record immutable field cannot change: intent index points to another record");
  EXPECT_EQ(wrong.dropped, 0u);
}

TEST(CollectionStore, SignerMustBeABech32Address) {
  // The empty text and the hex form of an address get the same refusal; only the bech32 form below
  // is decoded back to its 20 bytes.
  for (std::string_view text : {std::string_view(""), std::string_view("0x1111111111111111111111111111111111111111")}) {
    SCOPED_TRACE(text);
    auto got = collectionSigner(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "invalid signer");
  }
  auto ok = collectionSigner(Bech32(Addr(0x11)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Addr(0x11));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
