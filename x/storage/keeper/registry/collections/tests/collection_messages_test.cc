// The create, append and remove messages through the message router in blocks of the block
// driver: ids, fees (a repeat is free), the owner's collection cap, the record rules and the
// write-surface pause.
#include "x/storage/keeper/registry/collections/collection_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/collections/collection_store.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_chain.h"

namespace zelk::storage::keeper::testing {
namespace {

const Address kOwner = Addr(0x11);
const Address kOther = Addr(0x22);

// Unpacks the single response of a message. On a mismatch the failure is recorded and an empty T
// returned, because gtest's ASSERT macros only work in void functions and reading responses[0] of
// an empty list would be undefined.
template <typename T>
T ResponseOf(const chain::TxResult& r) {
  EXPECT_EQ(r.responses.size(), 1u);
  if (r.responses.empty()) return T{};
  auto got = chain::UnpackAnyAs<T>(r.responses[0]);
  EXPECT_TRUE(got.has_value());
  return got ? *got : T{};
}

int CountEvents(const chain::TxResult& r, std::string_view type) {
  int n = 0;
  for (const chain::Event& e : r.events) n += e.type == type;
  return n;
}

MsgCreateCollection Create(const Address& owner, std::string name, std::string description = "") {
  MsgCreateCollection m;
  m.Signer = Bech32(owner);
  m.Name = std::move(name);
  m.Description = std::move(description);
  return m;
}

// A chain with fees set and three intents stored, so that each test can start with a message. The
// Must helpers record a failure and return the zero id instead of stopping, so later lines of a
// test may then fail as a consequence.
class CollectionChain : public CatalogueChain {
 public:
  CollectionChain() {
    // The create fee first, then the append fee; the two differ so that a recorded charge shows
    // which one was taken.
    economics.collection_fees = {core::BigInt(700), core::BigInt(30)};
    chain::Context ctx = Committed();
    // The intent ids are members with initializers, which are set before the constructor body
    // runs.
    EXPECT_TRUE(SetIntent(keeper, ctx, kIntent, CatalogueIntent(kOwner)));
    EXPECT_TRUE(SetIntent(keeper, ctx, kIntent2, CatalogueIntent(kOwner)));
    EXPECT_TRUE(SetIntent(keeper, ctx, kForeignIntent, CatalogueIntent(kOther)));
  }

  Hash MustCreate(const Address& owner, std::string name) {
    chain::TxResult r = Run(Create(owner, std::move(name)));
    EXPECT_TRUE(r.Ok()) << r.log;
    auto id = Hash32(ResponseOf<MsgCreateCollectionResponse>(r).CollectionId);
    return id.value_or(Hash{});
  }

  // A valid append that kOwner signs whatever the collection or intent, which is what makes the
  // foreign ones fail on their owner. An empty parent asks for a record at the collection's root.
  MsgAppendRecord Append(const Hash& collection, const Hash& intent, std::string key,
                         core::Bytes parent = {}) {
    MsgAppendRecord m;
    m.Signer = Bech32(kOwner);
    m.CollectionId = CatBytes(collection);
    m.IntentId = CatBytes(intent);
    m.ParentRecord = std::move(parent);
    m.Kind = "file";
    m.Key = std::move(key);
    m.ManifestRoot = CatBytes(CatId(0x4D));
    return m;
  }

  Hash MustAppend(const MsgAppendRecord& m) {
    chain::TxResult r = Run(m);
    EXPECT_TRUE(r.Ok()) << r.log;
    return Hash32(ResponseOf<MsgAppendRecordResponse>(r).RecordId).value_or(Hash{});
  }

  // Reads the committed state in a context of its own, so the value is that after the last block.
  // A missing collection gives a default one.
  Collection StoredCollection(const Hash& id) {
    chain::Context ctx = Committed();
    auto c = GetCollection(keeper, ctx, id);
    return c && c->found ? c->value : Collection{};
  }

  static core::Result<Hash> Hash32(const core::Bytes& b) {
    if (b.size() != 32) return core::Fail("not 32 bytes");
    Hash h;
    std::copy(b.begin(), b.end(), h.begin());
    return h;
  }

  // kIntent and kIntent2 belong to kOwner and kForeignIntent to kOther; otherwise the three stored
  // intents are the same.
  const Hash kIntent = CatId(0xA1);
  const Hash kIntent2 = CatId(0xA2);
  const Hash kForeignIntent = CatId(0xA3);
};

TEST(CollectionMessages, CreateIsChargedOnceAndRepeatsAreFree) {
  CollectionChain c;
  chain::TxResult first = c.Run(Create(kOwner, "photos"));
  ASSERT_TRUE(first.Ok()) << first.log;
  const auto id = ResponseOf<MsgCreateCollectionResponse>(first).CollectionId;
  // hashParts over the tag, chain id, owner, name and description, worked out with hashlib.
  EXPECT_EQ(core::HexEncode(id),
            "8bc00229477505b46f5c98f4f6066728696e2fa14482a44dd4d4fc16294dfe78");
  EXPECT_EQ(CountEvents(first, "ostrel.storage_create_collection"), 1);
  ASSERT_EQ(c.economics.calls.size(), 1u);
  // The create fee of 700 stands in the first amount; the second stays absent for this service.
  EXPECT_EQ(c.economics.calls[0], (fakes::EconomicsCall{"ChargeCollectionService", kOwner,
                                                        core::BigInt(700), std::nullopt}));
  // The repeat runs in a later block, so an equal id also shows that the block time is not hashed
  // into it.
  chain::TxResult again = c.Run(Create(kOwner, "photos"));
  ASSERT_TRUE(again.Ok()) << again.log;
  EXPECT_EQ(ResponseOf<MsgCreateCollectionResponse>(again).CollectionId, id);
  EXPECT_EQ(CountEvents(again, "ostrel.storage_create_collection"), 0);
  EXPECT_EQ(c.economics.calls.size(), 1u);
  // The owner is part of the hash, so an equal name is no collision.
  chain::TxResult other = c.Run(Create(kOther, "photos"));
  ASSERT_TRUE(other.Ok()) << other.log;
  EXPECT_NE(ResponseOf<MsgCreateCollectionResponse>(other).CollectionId, id);
}

TEST(CollectionMessages, BadCreatesAreRefusedAndChargeNothing) {
  struct Case {
    std::string name;
    MsgCreateCollection msg;
    std::string want;
  };
  MsgCreateCollection bad_signer = Create(kOwner, "x");
  bad_signer.Signer = "0x1111111111111111111111111111111111111111";
  // 129 and 4097 bytes are one over the accepted edge of 128 and 4096, which is tried below. The
  // byte 0xff occurs in no valid UTF-8 text.
  const std::vector<Case> cases = {
      {"empty name", Create(kOwner, ""), "collection name is empty, oversized, or invalid UTF-8"},
      {"long name", Create(kOwner, std::string(129, 'n')),
       "collection name is empty, oversized, or invalid UTF-8"},
      {"long description", Create(kOwner, "x", std::string(4097, 'd')),
       "collection description is oversized or invalid UTF-8"},
      {"bad utf-8", Create(kOwner, "\xff"), "collection name is empty, oversized, or invalid UTF-8"},
      {"signer", bad_signer, "invalid signer"},
  };
  // One chain serves all cases, so a charge by a single one of them would show in the check after
  // the loop.
  CollectionChain c;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    chain::TxResult r = c.Run(tc.msg);
    EXPECT_FALSE(r.Ok());
    EXPECT_NE(r.log.find(tc.want), std::string::npos) << r.log;
  }
  EXPECT_TRUE(c.economics.calls.empty());
  chain::TxResult edge = c.Run(Create(kOwner, std::string(128, 'n'), std::string(4096, 'd')));
  EXPECT_TRUE(edge.Ok()) << edge.log;
}

TEST(CollectionMessages, AnOwnerHoldsAtMost1024Collections) {
  CollectionChain c;
  const Hash first = c.MustCreate(kOwner, "c0");
  {
    // The other 1023 are laid down straight into the store.
    chain::Context ctx = c.Committed();
    // i runs from 1 to 1023, which with c0 makes 1024. Creating them by message would take a block
    // and a fee each.
    for (int i = 1; i < 1024; ++i) {
      Collection col;
      col.SchemaVersion = 2;
      col.Owner = kOwner;
      col.Name = "c" + std::to_string(i);
      col.CreatedAtUnix = col.UpdatedAtUnix = kNow;
      // SetCollection also writes the owner index row, which is what CountCollections counts. The
      // ids come from CollectionID so that each name has its own row, as a create would give it.
      ASSERT_TRUE(SetCollection(c.keeper, ctx, CollectionID(kChainId, kOwner, col.Name, ""), col));
    }
  }
  const size_t charged = c.economics.calls.size();
  chain::TxResult over = c.Run(Create(kOwner, "one too many"));
  EXPECT_FALSE(over.Ok());
  EXPECT_NE(over.log.find("collection limit exceeded: owner holds 1024 collections"),
            std::string::npos)
      << over.log;
  EXPECT_EQ(c.economics.calls.size(), charged);
  // A repeat is answered before the count.
  chain::TxResult repeat = c.Run(Create(kOwner, "c0"));
  ASSERT_TRUE(repeat.Ok()) << repeat.log;
  EXPECT_EQ(CollectionChain::Hash32(ResponseOf<MsgCreateCollectionResponse>(repeat).CollectionId)
                .value(),
            first);
  // Another owner is not held back.
  EXPECT_TRUE(c.Run(Create(kOther, "one too many")).Ok());
}

TEST(CollectionMessages, AppendChargesNewRecordsOnly) {
  CollectionChain c;
  const Hash col = c.MustCreate(kOwner, "photos");
  // Read before the append, as each Run moves the block time on by 6 seconds and the append is
  // expected to carry that over to the collection.
  const int64_t created = c.StoredCollection(col).UpdatedAtUnix;
  // Drops the create's charge, so that calls[0] below is the append.
  c.economics.calls.clear();
  chain::TxResult first = c.Run(c.Append(col, c.kIntent, "a.jpg"));
  ASSERT_TRUE(first.Ok()) << first.log;
  const auto rid = ResponseOf<MsgAppendRecordResponse>(first).RecordId;
  EXPECT_EQ(CountEvents(first, "ostrel.storage_append_record"), 1);
  ASSERT_EQ(c.economics.calls.size(), 1u);
  EXPECT_EQ(c.economics.calls[0].first, core::BigInt(30));
  const int64_t appended = c.StoredCollection(col).UpdatedAtUnix;
  EXPECT_GT(appended, created);
  EXPECT_EQ(appended, c.time);

  // The same record again, with the parent given as 32 zero bytes: free, nothing moves.
  chain::TxResult again = c.Run(c.Append(col, c.kIntent, "a.jpg", CatBytes(Hash{})));
  ASSERT_TRUE(again.Ok()) << again.log;
  EXPECT_EQ(ResponseOf<MsgAppendRecordResponse>(again).RecordId, rid);
  EXPECT_EQ(CountEvents(again, "ostrel.storage_append_record"), 0);
  EXPECT_EQ(c.economics.calls.size(), 1u);
  // A rewrite of the update time would show here, since this block is 6 seconds later than the
  // first append.
  EXPECT_EQ(c.StoredCollection(col).UpdatedAtUnix, appended);

  chain::TxResult other_key = c.Run(c.Append(col, c.kIntent, "b.jpg"));
  ASSERT_TRUE(other_key.Ok()) << other_key.log;
  EXPECT_NE(ResponseOf<MsgAppendRecordResponse>(other_key).RecordId, rid);
  EXPECT_EQ(c.economics.calls.size(), 2u);
}

// Starts each case from a valid append and breaks one thing, so the expected text belongs to that
// change.
TEST(CollectionMessages, BadAppendsAreRefused) {
  CollectionChain c;
  const Hash col = c.MustCreate(kOwner, "photos");
  const Hash other_col = c.MustCreate(kOwner, "music");
  const Hash foreign_col = c.MustCreate(kOther, "theirs");
  // A real record of the same owner but under another collection, so the later refusal is about
  // the collection and not a missing parent.
  const Hash parent_elsewhere = c.MustAppend(c.Append(other_col, c.kIntent, "p"));
  {
    chain::Context ctx = c.Committed();
    // Each of these two intents breaks one half of the rule: the first is finalized without active
    // storage, the second has active storage but is not finalized.
    Intent expired = CatalogueIntent(kOwner);
    expired.StorageStatus = kStorageStatusExpired;
    ASSERT_TRUE(SetIntent(c.keeper, ctx, CatId(0xB1), expired));
    Intent uploaded = CatalogueIntent(kOwner);
    uploaded.Status = kIntentStatusUploaded;
    ASSERT_TRUE(SetIntent(c.keeper, ctx, CatId(0xB2), uploaded));
  }
  struct Case {
    std::string name;
    std::function<void(MsgAppendRecord&)> change;
    std::string want;
  };
  // An id of one repeated byte prints as that byte's two hex digits 32 times: 0x99 gives 64 nines
  // and 0xCC 64 letters c, while 0x5A alternates and goes through HexEncode.
  const std::vector<Case> cases = {
      {"short intent", [](MsgAppendRecord& m) { m.IntentId.pop_back(); },
       "intent_id must be 32 bytes"},
      {"no manifest", [](MsgAppendRecord& m) { m.ManifestRoot.clear(); },
       "manifest_root must be 32 bytes"},
      {"short parent", [](MsgAppendRecord& m) { m.ParentRecord = {1, 2}; },
       "parent_record must be 32 bytes"},
      {"no collection", [](MsgAppendRecord& m) { m.CollectionId = CatBytes(CatId(0x99)); },
       "collection not found: " + std::string(64, '9')},
      {"their collection",
       [&](MsgAppendRecord& m) { m.CollectionId = CatBytes(foreign_col); },
       "collection owner mismatch"},
      {"their intent", [&](MsgAppendRecord& m) { m.IntentId = CatBytes(c.kForeignIntent); },
       "intent owner mismatch"},
      {"no intent", [](MsgAppendRecord& m) { m.IntentId = CatBytes(CatId(0xCC)); },
       "intent " + std::string(64, 'c') + " not found"},
      {"storage expired", [](MsgAppendRecord& m) { m.IntentId = CatBytes(CatId(0xB1)); },
       "intent must be finalized with active storage"},
      {"only uploaded", [](MsgAppendRecord& m) { m.IntentId = CatBytes(CatId(0xB2)); },
       "intent must be finalized with active storage"},
      {"missing parent", [](MsgAppendRecord& m) { m.ParentRecord = CatBytes(CatId(0x5A)); },
       "record not found: " + core::HexEncode(CatId(0x5A))},
      {"parent elsewhere",
       [&](MsgAppendRecord& m) { m.ParentRecord = CatBytes(parent_elsewhere); },
       "parent record belongs to another collection"},
      {"long kind", [](MsgAppendRecord& m) { m.Kind = std::string(65, 'k'); },
       "record kind is oversized or invalid UTF-8"},
      {"long key", [](MsgAppendRecord& m) { m.Key = std::string(513, 'k'); },
       "record key is oversized or invalid UTF-8"},
  };
  // Removes the four charges of the setup, three creates and one append.
  c.economics.calls.clear();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MsgAppendRecord m = c.Append(col, c.kIntent, "a.jpg");
    tc.change(m);
    chain::TxResult r = c.Run(m);
    EXPECT_FALSE(r.Ok());
    EXPECT_NE(r.log.find(tc.want), std::string::npos) << r.log;
  }
  EXPECT_TRUE(c.economics.calls.empty());
  // A parent of the same collection that points at another intent is fine.
  const Hash parent = c.MustAppend(c.Append(col, c.kIntent2, "dir"));
  // MustAppend gives the zero id on failure, so a non-zero one means the append went through.
  EXPECT_NE(c.MustAppend(c.Append(col, c.kIntent, "a.jpg", CatBytes(parent))), Hash{});
}

TEST(CollectionMessages, RecordsAreRemovedLeavesFirst) {
  CollectionChain c;
  const Hash col = c.MustCreate(kOwner, "photos");
  const Hash other_col = c.MustCreate(kOwner, "music");
  const Hash parent = c.MustAppend(c.Append(col, c.kIntent, "dir"));
  // The child points at another intent, so the refusal below depends on the parent link and not on
  // a shared intent.
  const Hash child = c.MustAppend(c.Append(col, c.kIntent2, "dir/a", CatBytes(parent)));
  c.economics.calls.clear();
  auto remove = [&](const Hash& collection, const Hash& record) {
    MsgRemoveRecord m;
    m.Signer = Bech32(kOwner);
    m.CollectionId = CatBytes(collection);
    m.RecordId = CatBytes(record);
    return c.Run(m);
  };
  chain::TxResult blocked = remove(col, parent);
  EXPECT_FALSE(blocked.Ok());
  EXPECT_NE(blocked.log.find("record has child records"), std::string::npos) << blocked.log;
  // other_col has the same owner, so the signer is entitled to it and the record's own collection
  // decides.
  chain::TxResult elsewhere = remove(other_col, child);
  EXPECT_FALSE(elsewhere.Ok());
  EXPECT_NE(elsewhere.log.find("record belongs to another collection"), std::string::npos);
  chain::TxResult leaf = remove(col, child);
  ASSERT_TRUE(leaf.Ok()) << leaf.log;
  EXPECT_TRUE(ResponseOf<MsgRemoveRecordResponse>(leaf).Ok);
  ASSERT_EQ(CountEvents(leaf, "ostrel.storage_remove_record"), 1);
  EXPECT_EQ(c.StoredCollection(col).UpdatedAtUnix, c.time);
  // The message refused above now passes, as the parent has no live child left.
  chain::TxResult root = remove(col, parent);
  ASSERT_TRUE(root.Ok()) << root.log;
  EXPECT_EQ(CountEvents(root, "ostrel.storage_remove_record"), 1);
  // DeleteRecord accepts an absent record, but the message reports it.
  chain::TxResult gone = remove(col, parent);
  EXPECT_FALSE(gone.Ok());
  EXPECT_NE(gone.log.find("record not found"), std::string::npos);
  EXPECT_TRUE(c.economics.calls.empty());  // removal is free
}

TEST(CollectionMessages, PausedSurfaceRefusesAndZeroFeesChargeNothing) {
  CollectionChain c;
  // Replaces the fixture's fees by a zero and an absent one, which both charge nothing.
  c.economics.collection_fees = {core::BigInt(0), std::nullopt};
  const Hash col = c.MustCreate(kOwner, "photos");
  EXPECT_NE(c.MustAppend(c.Append(col, c.kIntent, "a")), Hash{});
  EXPECT_TRUE(c.economics.calls.empty());
  c.pause.SetPaused(1);
  // The pause is checked before the body runs, so the refusal leaves nothing behind for the same
  // name to meet further down.
  chain::TxResult r = c.Run(Create(kOwner, "later"));
  EXPECT_FALSE(r.Ok());
  EXPECT_NE(r.log.find("storage write surface is paused"), std::string::npos) << r.log;
  c.economics.failures.FailOn("ChargeCollectionService", core::Error::New("insufficient funds"));
  c.pause.SetPaused(0);
  chain::TxResult poor = c.Run(Create(kOwner, "later"));
  EXPECT_FALSE(poor.Ok());
  EXPECT_NE(poor.log.find("insufficient funds"), std::string::npos) << poor.log;
  chain::Context ctx = c.Committed();
  // Both refused creates used this name, so one look-up shows that neither the paused one nor the
  // unfunded one was stored.
  EXPECT_FALSE(GetCollection(c.keeper, ctx, CollectionID(kChainId, kOwner, "later", ""))->found);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
