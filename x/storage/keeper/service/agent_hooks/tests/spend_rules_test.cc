// The spend rules of the storage messages: the table, the zero rules, and each computing rule
// with its edge cases.
#include "x/storage/keeper/service/agent_hooks/spend_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/keeper/registry/collections/collection_messages.h"
#include "x/storage/keeper/registry/collections/collection_store.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_fixture.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/tests/registry_fixture.h"
#include "x/storage/keeper/service/agent_hooks/tests/hook_fixture.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper::testing {
namespace {

const Address kSpender = Addr(0x11);
const Hash kDeal = CatId(0xD1);

// The answer of the registered rule for the message's type: the amount's text, or the error.
std::string SpendText(const Keeper& k, chain::Context& ctx, const proto::Message& msg) {
  // Type URLs are the full message name behind a slash, such as "/zelk.storage.MsgRenewDeal". This
  // must match the spelling in the rule table or no rule is found.
  const std::string url = "/" + std::string(msg.FullName());
  for (const SpendRule& rule : StorageSpendRules()) {
    if (rule.type_url != url) continue;
    auto got = rule.fn(k, ctx, msg);
    // Amounts and errors are folded into one string so that a case table can hold either in a
    // single column. The prefix keeps an error from being mistaken for an amount.
    return got ? got->String() : "error: " + got.error().Text();
  }
  // A message without a rule gives a text that no case expects, so it shows up as a failed
  // comparison that names the URL.
  return "no rule for " + url;
}

class SpendFixture : public RegistryFixture {
 public:
  SpendFixture() { StoreParams(1'000'000'000); }
  std::string Spend(const proto::Message& msg) {
    chain::Context ctx = Ctx();
    return SpendText(k, ctx, msg);
  }
  // Passing no economics adapter serves two ends: it shows that a rule never needs the adapter,
  // when the answer is still an amount, and it brings out the refusal of a rule that does.
  std::string SpendWithout(const proto::Message& msg) {
    chain::Context ctx = Ctx();
    return SpendText(k.WithEconomics(nullptr), ctx, msg);
  }
  void PutIntent(const Hash& id, const Intent& i) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetIntent(k, ctx, id, i));
  }
  void PutMiner(const Miner& m) {
    chain::Context ctx = Ctx();
    auto s = SetMiner(k, ctx, m);
    ASSERT_TRUE(s) << s.error().Text();
  }
};

TEST(SpendRules, TwentyRulesInRegistrationOrder) {
  // Vector equality compares length and order, so a rule added, removed or moved makes the test
  // fail and this list must be changed along with the table.
  const std::vector<std::string_view> want = {
      "/zelk.storage.MsgCreateIntent",        "/zelk.storage.MsgBatchCommit",
      "/zelk.storage.MsgReassignShards",      "/zelk.storage.MsgFinalizeDeal",
      "/zelk.storage.MsgRegisterMiner",       "/zelk.storage.MsgAdjustCapacity",
      "/zelk.storage.MsgDeregisterMiner",     "/zelk.storage.MsgCreateUploadSession",
      "/zelk.storage.MsgCloseUploadSession",  "/zelk.storage.MsgCreateCollection",
      "/zelk.storage.MsgAppendRecord",        "/zelk.storage.MsgRemoveRecord",
      "/zelk.storage.MsgTransferIntent",      "/zelk.storage.MsgTransferIntentWithSig",
      "/zelk.storage.MsgPutKeyEnvelope",      "/zelk.storage.MsgRevokeShare",
      "/zelk.storage.MsgRenewDeal",           "/zelk.storage.MsgTopUpPermanentFund",
      "/zelk.storage.MsgTerminateDeal",       "/zelk.storage.MsgSettleDeal",
  };
  std::vector<std::string_view> got;
  for (const SpendRule& rule : StorageSpendRules()) got.push_back(rule.type_url);
  EXPECT_EQ(got, want);
  EXPECT_EQ(kSpendRuleOwner, "storage");
}

TEST(SpendRules, ZeroRulesReadNothingAndCannotFail) {
  // Malformed ids and no state at all: each still reports 0.
  MsgBatchCommit commit;
  commit.IntentId = {1, 2, 3};
  MsgFinalizeDeal finalize;
  finalize.IntentId = {1};
  MsgRevokeShare revoke;
  revoke.ShareId = {9};
  // The first three messages live on the stack and the other six are allocated here. The loop
  // below tells them apart by position, so this order matters.
  const std::vector<const proto::Message*> zero = {
      &commit, &finalize, &revoke, new MsgReassignShards, new MsgCloseUploadSession,
      new MsgRemoveRecord, new MsgTransferIntent, new MsgTransferIntentWithSig,
      new MsgPutKeyEnvelope};
  SpendFixture f;
  for (size_t i = 0; i < zero.size(); ++i) {
    SCOPED_TRACE(zero[i]->FullName());
    EXPECT_EQ(f.SpendWithout(*zero[i]), "0");
    // Indexes 0 to 2 are stack objects and must not be deleted. The check above is an EXPECT,
    // which does not leave the loop, so the allocated messages are freed even after a mismatch.
    // Another stack message in the list would have to move this bound.
    if (i >= 3) delete zero[i];
  }
}

TEST(SpendRules, ARuleRefusesAMessageOfAnotherType) {
  SpendFixture f;
  MsgSettleDeal settle;
  chain::Context ctx = f.Ctx();
  // The rule is called directly here because SpendText picks it by the message's own type and
  // could never pair a rule with the wrong message.
  for (const SpendRule& rule : StorageSpendRules()) {
    if (rule.type_url != "/zelk.storage.MsgRenewDeal") continue;
    auto got = rule.fn(f.k, ctx, settle);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(),
              "spend rule for /zelk.storage.MsgRenewDeal cannot read /zelk.storage.MsgSettleDeal");
  }
}

TEST(SpendRules, UploadSessionBudgets) {
  struct Case {
    std::string name;
    proto::BigIntField fee;
    proto::BigIntField gas;
    std::string want;
  };
  // Each half is 2^255, so the two budgets add up to 2^256. The rule must report the overflow and
  // not a wrapped amount.
  const core::BigInt half = core::BigInt(1) << 255;
  // An unset budget counts as zero: a fee of 5 with no gas budget spends 5, and with neither set
  // the answer is 0, not an error.
  const std::vector<Case> cases = {
      {"fee budget only", core::BigInt(5), std::nullopt, "5"},
      {"both", core::BigInt(5), core::BigInt(7), "12"},
      {"neither", std::nullopt, std::nullopt, "0"},
      {"beyond the integer range", half, half, "error: integer overflow"},
  };
  SpendFixture f;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MsgCreateUploadSession m;
    m.FeeBudget = tc.fee;
    m.GasBudget = tc.gas;
    // The budgets come from the message alone, so the rule has to work without the economics
    // adapter.
    EXPECT_EQ(f.SpendWithout(m), tc.want);
  }
}

// An owner-only session of kSpender in `status` whose snapshot charges 1 wei a byte-day and 30
// fixed per intent.
UploadSession PricedSession(uint8_t status) {
  // With no agent and no gas account the session is not linked to a gas account, and the helper's
  // gas budget of 50 is cleared below to match.
  UploadSession s = AgentSession(kSpender, Address{}, Address{});
  s.Status = status;
  s.GasBudget = core::BigInt(0);
  s.FeeSnapshot.BaseFeePerBytePerDay = core::BigInt(1);
  s.FeeSnapshot.FixedFeePerIntent = core::BigInt(30);
  return s;
}

TEST(SpendRules, CreateIntentCostsTheQuote) {
  SpendFixture f;
  // The two parts of the quote are added, so 100 for storage and 7 for service give 107.
  f.economics.quote.storage_fee = core::BigInt(100);
  f.economics.quote.service_fee = core::BigInt(7);
  MsgCreateIntent m = IntentMessage(kSpender, {4096});
  EXPECT_EQ(f.Spend(m), "107");
  EXPECT_EQ(f.SpendWithout(m), "error: storage economics adapter is unavailable");
  // A session-paid intent is quoted from the session's snapshot, after its checks.
  m.SessionId = core::Bytes(31, 1);
  // The length of the session ID is checked before any lookup; 31 bytes give this refusal and not
  // "not found".
  EXPECT_EQ(f.Spend(m), "error: upload session record is invalid: session id must be 32 bytes");
  m.SessionId = core::Bytes(32, 1);
  // The ID now has the right length but no session is stored under it yet.
  EXPECT_EQ(f.Spend(m), "error: upload session not found");
  UploadSession s = PricedSession(kSessionStatusActive);
  s.FeeSnapshot.CreateIntentFeeFloor = core::BigInt(4);
  s.FeeSnapshot.BatchCommitFee = core::BigInt(2);
  s.FeeSnapshot.FinalizeFee = core::BigInt(1);
  {
    chain::Context ctx = f.Ctx();
    Hash id;
    // This must equal the 32 bytes of value 1 set in the message's SessionId, or the rule would
    // not find the session.
    id.fill(1);
    ASSERT_TRUE(SetUploadSession(f.k, ctx, id, s));
  }
  // 4096 bytes for one day at 1 wei a byte-day plus 30 fixed; 4 + 2 + 1 of service.
  m.DurationSeconds = 86'400;
  // The sum is 4133. The quote of 107 is still configured but plays no part, which shows that a
  // session-paid intent is priced from its own snapshot.
  EXPECT_EQ(f.Spend(m), std::to_string(4096 + 30 + 4 + 2 + 1));
}

const Address kMinerAddr = Addr(0x41);

MsgRegisterMiner Registration(std::optional<int64_t> stake) {
  MsgRegisterMiner m;
  m.Signer = Bech32(kMinerAddr);
  m.CapacityBytes = 1;  // the capacity minimum is the handler's, not the rule's
  // Without a stake the field stays unset, which lets the table tell "no stake" from a stake of 0.
  // The rule answers both alike.
  if (stake) m.Stake = core::BigInt(*stake);
  return m;
}

TEST(SpendRules, RegisterMiner) {
  struct Case {
    std::string name;
    // Whether a miner exists decides between a first registration, which pays stake plus fee, and
    // a top-up, which pays the stake alone.
    std::optional<uint8_t> status;  // none: no miner yet
    std::optional<int64_t> stake;
    std::optional<int64_t> min_stake;
    std::string want;
  };
  // With a fee of 7, a first stake of 100 spends 107. A top-up of 10 spends just 10, and is not
  // held to the minimum of 100. A first stake of 0 is refused even where the minimum is 0, so a
  // stake must be positive as well as reach the minimum. Exiting and exited miners cannot register
  // again.
  const std::vector<Case> cases = {
      {"first, stake at the minimum", std::nullopt, 100, 100, "107"},
      {"first, above the minimum", std::nullopt, 150, 100, "157"},
      {"first, below the minimum", std::nullopt, 99, 100,
       "error: miner stake is below the minimum: stake 99 below minimum 100"},
      {"first, no stake and no minimum", std::nullopt, std::nullopt, std::nullopt,
       "error: miner stake is below the minimum: stake 0 below minimum 0"},
      {"first, stake 0 with a minimum of 0", std::nullopt, 0, 0,
       "error: miner stake is below the minimum: stake 0 below minimum 0"},
      {"first, negative stake", std::nullopt, -5, std::nullopt,
       "error: miner stake is below the minimum: stake -5 below minimum 0"},
      {"active top-up", kMinerStatusActive, 10, 100, "10"},
      {"draining top-up", kMinerStatusDraining, 10, 100, "10"},
      {"draining top-up of 0", kMinerStatusDraining, 0, 100,
       "error: miner stake is below the minimum: top-up amount must be positive"},
      {"exiting", kMinerStatusExiting, 10, 100,
       "error: miner state does not allow this operation: miner status exiting cannot register"},
      {"exited", kMinerStatusExited, 10, 100,
       "error: miner state does not allow this operation: miner status exited cannot register"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SpendFixture f;
    // The fee is set in every case, so a top-up answered with "10" proves that it was not added.
    f.economics.miner_policy.register_fee = core::BigInt(7);
    if (tc.min_stake) f.economics.miner_policy.min_stake = core::BigInt(*tc.min_stake);
    // Without a status no miner is stored, and the fixture is new for each case, so the message is
    // a first registration.
    if (tc.status) {
      Miner m = fakes::NewActiveMiner(1, kMinerAddr, 1000);
      m.Status = *tc.status;
      f.PutMiner(m);
    }
    EXPECT_EQ(f.Spend(Registration(tc.stake)), tc.want);
  }
}

TEST(SpendRules, MinerRulesRefuseBadSignersAndAMissingAdapter) {
  SpendFixture f;
  MsgRegisterMiner reg = Registration(100);
  MsgAdjustCapacity adjust;
  adjust.Signer = reg.Signer;
  MsgDeregisterMiner dereg;
  dereg.Signer = reg.Signer;
  // The vector points at the three messages above, which must stay alive during the loop.
  for (const proto::Message* m : std::vector<const proto::Message*>{&reg, &adjust, &dereg}) {
    SCOPED_TRACE(m->FullName());
    // No miner is stored either, yet the missing adapter is what gets reported, so it is checked
    // before the miner is looked up. The next two checks restore the adapter and then get "miner
    // not found".
    EXPECT_EQ(f.SpendWithout(*m), "error: storage economics adapter is unavailable");
  }
  EXPECT_EQ(f.Spend(adjust), "error: miner not found");
  EXPECT_EQ(f.Spend(dereg), "error: miner not found");
  reg.Signer = "cosmos1xyz";
  // The first 22 characters end at the colon after "signer". The detail that follows is left out
  // of the comparison.
  EXPECT_EQ(f.Spend(reg).substr(0, 22), "error: invalid signer:");
}

TEST(SpendRules, AdjustCapacity) {
  struct Case {
    std::string name;
    uint8_t status;
    uint64_t used;
    uint64_t reserved;
    uint64_t requested;
    std::string want;
  };
  // The largest 64-bit value, 18446744073709551615, is used to push the sum of used and reserved
  // bytes past 64 bits.
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Committed bytes are used plus reserved: 600 + 400 = 1000, so a capacity of 1000 passes and 999
  // does not. With max and 2 the true sum is 18446744073709551617; in 64 bits it would wrap to 1
  // and the request would pass, so the sum must be formed in a wider type. A draining miner is
  // refused here, although it may still top up its stake.
  const std::vector<Case> cases = {
      {"exactly the committed bytes", kMinerStatusActive, 600, 400, 1000, "3"},
      {"one byte less", kMinerStatusActive, 600, 400, 999,
       "error: miner capacity is insufficient: capacity 999 below committed bytes 1000"},
      {"below the minimum", kMinerStatusActive, 0, 0, 99,
       "error: miner capacity is insufficient: capacity 99 bytes below minimum 100"},
      {"committed bytes beyond 64 bits", kMinerStatusActive, max, 2, max,
       "error: miner capacity is insufficient: capacity 18446744073709551615 below committed "
       "bytes 18446744073709551617"},
      {"draining", kMinerStatusDraining, 0, 0, 1000,
       "error: miner is not active: miner status draining"},
      {"exited", kMinerStatusExited, 0, 0, 1000, "error: miner is not active: miner status exited"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SpendFixture f;
    f.economics.miner_policy.adjust_fee = core::BigInt(3);
    f.economics.miner_policy.min_capacity_bytes = 100;
    Miner m = fakes::NewActiveMiner(1, kMinerAddr, 5000);
    m.Status = tc.status;
    m.UsedBytes = tc.used;
    m.ReservedBytes = tc.reserved;
    // The stored capacity is the maximum, so no case asks for more than the miner already has; the
    // refusals depend on the requested figure or on the status.
    m.CapacityBytes = max;
    f.PutMiner(m);
    MsgAdjustCapacity msg;
    msg.Signer = Bech32(kMinerAddr);
    msg.NewCapacityBytes = tc.requested;
    EXPECT_EQ(f.Spend(msg), tc.want);
  }
}

TEST(SpendRules, DeregisterMiner) {
  struct Case {
    std::string name;
    uint8_t status;
    uint64_t stored;
    uint64_t reserved = 0;
    std::string want;
  };
  // Active and draining miners may leave, and then pay just the fee of 9. Stored bytes and
  // reserved bytes each block on their own, with separate texts; an exiting or exited miner is
  // refused for its status.
  const std::vector<Case> cases = {
      {"active without blockers", kMinerStatusActive, 0, 0, "9"},
      {"draining without blockers", kMinerStatusDraining, 0, 0, "9"},
      {"holding storage", kMinerStatusActive, 10, 0,
       "error: miner state does not allow this operation: miner still holds active storage"},
      {"holding reservations", kMinerStatusDraining, 0, 10,
       "error: miner state does not allow this operation: miner still holds pending assignment "
       "reservations"},
      {"exiting", kMinerStatusExiting, 0, 0,
       "error: miner state does not allow this operation: miner status exiting"},
      {"exited", kMinerStatusExited, 0, 0,
       "error: miner state does not allow this operation: miner status exited"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SpendFixture f;
    f.economics.miner_policy.deregister_fee = core::BigInt(9);
    Miner m = fakes::NewActiveMiner(1, kMinerAddr, 5000);
    m.Status = tc.status;
    // This fills StoredBytes, while the capacity test fills UsedBytes: leaving is blocked by what
    // is stored, and shrinking by what is used.
    m.StoredBytes = tc.stored;
    m.ReservedBytes = tc.reserved;
    m.Stake = core::BigInt(1'000'000);  // returned later, never counted
    f.PutMiner(m);
    MsgDeregisterMiner msg;
    msg.Signer = Bech32(kMinerAddr);
    EXPECT_EQ(f.Spend(msg), tc.want);
  }
}

MsgCreateCollection NewCollection(std::string name) {
  MsgCreateCollection m;
  m.Signer = Bech32(kSpender);
  m.Name = std::move(name);
  // The description is fixed because it goes into the collection ID together with owner and name.
  // Two messages from this helper therefore have the same ID exactly when their names match.
  m.Description = "photos";
  return m;
}

TEST(SpendRules, CreateCollectionChargesOnlyANewCollection) {
  SpendFixture f;
  f.economics.collection_fees.create = core::BigInt(25);
  MsgCreateCollection m = NewCollection("album");
  EXPECT_EQ(f.Spend(m), "25");
  {
    chain::Context ctx = f.Ctx();
    // The real handler creates the collection, so the rule is checked against the state the
    // handler leaves behind.
    ASSERT_TRUE(CreateCollection(f.k, ctx, m));
  }
  // The same message now names a collection that exists and matches it, so repeating it costs
  // nothing.
  EXPECT_EQ(f.Spend(m), "0");
  // Another collection stored under the id the message derives collides.
  const Hash id = CollectionID(kChainId, kSpender, "other", "photos");
  {
    chain::Context ctx = f.Ctx();
    Collection c;
    c.SchemaVersion = 2;
    // The owner differs from the kSpender that went into the ID. The handler is bypassed so that
    // this mismatch can be stored at all under the derived ID, and the rule must refuse it instead
    // of treating it as a free repeat.
    c.Owner = Addr(0x12);
    c.Name = "other";
    c.Description = "photos";
    c.CreatedAtUnix = kNow;
    c.UpdatedAtUnix = kNow;
    ASSERT_TRUE(SetCollection(f.k, ctx, id, c));
  }
  EXPECT_EQ(f.Spend(NewCollection("other")),
            "error: collection immutable field cannot change: collection ID collision");
  MsgCreateCollection bad = NewCollection("x");
  bad.Signer = "nobody";
  EXPECT_EQ(f.Spend(bad), "error: invalid signer");
  EXPECT_EQ(f.SpendWithout(NewCollection("fresh")),
            "error: storage economics adapter is unavailable");
  // A negative fee from the adapter is refused, not reported as a negative spend.
  f.economics.collection_fees.create = core::BigInt(-1);
  EXPECT_EQ(f.Spend(NewCollection("fresh")), "error: invalid collection create fee");
}

TEST(SpendRules, TheCollectionBeyondTheCapStillReportsTheFee) {
  SpendFixture f;
  f.economics.collection_fees.create = core::BigInt(25);
  {
    chain::Context ctx = f.Ctx();
    // The owner is filled exactly to the cap, so the next new collection is the first one the
    // handler refuses.
    for (int i = 0; i < kMaxCollectionsPerOwner; ++i) {
      ASSERT_TRUE(CreateCollection(f.k, ctx, NewCollection("c" + std::to_string(i))));
    }
  }
  MsgCreateCollection next = NewCollection("one too many");
  // The rule does not look at the cap, so it names the fee of 25 for a message that the handler
  // then rejects. An amount from a rule is no promise that the message will succeed.
  EXPECT_EQ(f.Spend(next), "25");
  chain::Context ctx = f.Ctx();
  auto refused = CreateCollection(f.k, ctx, next);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "collection limit exceeded: owner holds 1024 collections");
}

class RecordSpendFixture : public SpendFixture {
 public:
  RecordSpendFixture() {
    economics.collection_fees.append = core::BigInt(6);
    PutIntent(kDeal, CatalogueIntent(kSpender));
    chain::Context ctx = Ctx();
    auto made = CreateCollection(k, ctx, NewCollection("album"));
    // EXPECT_TRUE is needed here because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(made);
    // The ID is taken from the handler's response, so the tests need not derive it themselves.
    collection = core::Bytes(made->CollectionId);
  }
  MsgAppendRecord Append(std::string key) {
    MsgAppendRecord m;
    m.Signer = Bech32(kSpender);
    m.CollectionId = collection;
    m.IntentId = CatBytes(kDeal);
    m.ManifestRoot = CatBytes(CatId(0x3A));
    m.Kind = "file";
    m.Key = std::move(key);
    return m;
  }
  core::Bytes collection;
};

TEST(SpendRules, AppendRecord) {
  struct Case {
    std::string name;
    // A case can change the stored state through the fixture or the message itself, so both are
    // passed in.
    std::function<void(RecordSpendFixture&, MsgAppendRecord&)> change;
    std::string want;
  };
  auto none = [](RecordSpendFixture&, MsgAppendRecord&) {};
  // The starting message is valid and costs 6, and each further case spoils one thing about it.
  // Wrong lengths are refused before any lookup result matters; an empty manifest root counts as a
  // wrong length. Collection, intent and parent must exist, and collection and intent must belong
  // to the signer.
  const std::vector<Case> cases = {
      {"new record", none, "6"},
      {"short collection id", [](RecordSpendFixture&, MsgAppendRecord& m) { m.CollectionId = {1}; },
       "error: collection_id must be 32 bytes"},
      {"short manifest root", [](RecordSpendFixture&, MsgAppendRecord& m) { m.ManifestRoot = {}; },
       "error: manifest_root must be 32 bytes"},
      {"short parent", [](RecordSpendFixture&, MsgAppendRecord& m) { m.ParentRecord = {1, 2}; },
       "error: parent_record must be 32 bytes"},
      {"no collection",
       [](RecordSpendFixture&, MsgAppendRecord& m) { m.CollectionId = CatBytes(CatId(0xC9)); },
       "error: collection not found: " + core::HexEncode(CatId(0xC9))},
      {"another owner's collection",
       [](RecordSpendFixture&, MsgAppendRecord& m) { m.Signer = Bech32(Addr(0x12)); },
       "error: collection owner mismatch"},
      {"no intent", [](RecordSpendFixture&, MsgAppendRecord& m) { m.IntentId = CatBytes(CatId(0xD2)); },
       "error: intent " + core::HexEncode(CatId(0xD2)) + " not found"},
      {"another owner's intent",
       [](RecordSpendFixture& f, MsgAppendRecord&) { f.PutIntent(kDeal, CatalogueIntent(Addr(0x12))); },
       "error: intent owner mismatch"},
      {"expired storage",
       [](RecordSpendFixture& f, MsgAppendRecord&) {
         Intent i = CatalogueIntent(kSpender);
         // Ownership is still right here, so the refusal comes from the storage status alone.
         i.StorageStatus = kStorageStatusExpired;
         f.PutIntent(kDeal, i);
       },
       "error: intent must be finalized with active storage"},
      {"unknown parent",
       [](RecordSpendFixture&, MsgAppendRecord& m) { m.ParentRecord = CatBytes(CatId(0x7F)); },
       "error: record not found: " + core::HexEncode(CatId(0x7F))},
      {"no economics adapter",
       [](RecordSpendFixture& f, MsgAppendRecord&) { f.economics.collection_fees.append = core::BigInt(-2); },
       "error: invalid append record fee"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RecordSpendFixture f;
    MsgAppendRecord m = f.Append("a.jpg");
    // The change must run before the rule is asked, since some cases overwrite the stored intent
    // under the same ID.
    tc.change(f, m);
    EXPECT_EQ(f.Spend(m), tc.want);
  }
}

TEST(SpendRules, AnAppendedRecordIsAFreeRepeatWithOrWithoutAZeroParent) {
  RecordSpendFixture f;
  MsgAppendRecord m = f.Append("a.jpg");
  {
    chain::Context ctx = f.Ctx();
    // The handler stores the record, after which the same message is a repeat and spends 0.
    ASSERT_TRUE(AppendRecord(f.k, ctx, m));
  }
  EXPECT_EQ(f.Spend(m), "0");
  // 32 zero bytes name no parent: the same record.
  m.ParentRecord = core::Bytes(32, 0);
  EXPECT_EQ(f.Spend(m), "0");
  // Another key makes another record, so the fee of 6 applies again even though collection, intent
  // and manifest are unchanged.
  EXPECT_EQ(f.Spend(f.Append("b.jpg")), "6");
}

// A finalized term deal of kSpender, paid by its owner or by session `session`.
Intent DealIntent(std::optional<Hash> session = std::nullopt) {
  // The deal ran for one day and ended ten seconds before the block time, so the renewal cases
  // show that an expired deal can still be renewed.
  Intent i = CatalogueIntent(kSpender);
  i.Policy.DurationSeconds = 86'400;
  i.ExpiresAtUnix = kNow - 10;
  i.StorageStatus = kStorageStatusExpired;
  if (session) {
    // The flag and the ID are set together; without them the renewal is priced from the economics
    // quote, with them from the session's snapshot.
    i.HasSession = true;
    i.SessionID = *session;
  }
  return i;
}

UploadSession RenewSession(uint8_t status, int64_t max_duration) {
  UploadSession s = PricedSession(status);
  s.FeeSnapshot.RenewFee = core::BigInt(5);
  // Zero sets no limit: the case with 0 renews for 172,800 seconds.
  s.FeeSnapshot.MaxIntentDurationSeconds = max_duration;
  return s;
}

TEST(SpendRules, RenewDeal) {
  const Hash session = CatId(0x5E);
  struct Case {
    std::string name;
    std::function<void(SpendFixture&)> setup;
    uint32_t duration;
    std::string want;
  };
  // This builds a setup step for one session status and one limit. The inner lambda copies both
  // values, so it can run long after this call has returned.
  auto session_of = [=](uint8_t status, int64_t max) {
    return [=](SpendFixture& f) {
      f.PutIntent(kDeal, DealIntent(session));
      chain::Context ctx = f.Ctx();
      ASSERT_TRUE(SetUploadSession(f.k, ctx, session, RenewSession(status, max)));
    };
  };
  // An account-paid renewal costs 40 + 2 = 42 from the quote. The duration limit is inclusive:
  // 172,800 seconds pass with a limit of 172,800 and fail with 172,799. An expired session cannot
  // pay for a renewal, nor can a closed, missing or foreign one, and those share one text, so the
  // message does not tell which check failed.
  const std::vector<Case> cases = {
      {"account-paid", [](SpendFixture& f) { f.PutIntent(kDeal, DealIntent()); }, 86'400, "42"},
      // Two days of 5,000,000 bytes at 1 wei a byte-day, 30 fixed and 5 to renew.
      {"session-paid", session_of(kSessionStatusActive, 0), 172'800, "10000035"},
      {"session-paid within the snapshot's longest duration",
       session_of(kSessionStatusActive, 172'800), 172'800, "10000035"},
      {"session-paid beyond the snapshot's longest duration",
       session_of(kSessionStatusActive, 172'799), 172'800, "error: upload session record is invalid"},
      {"expired session", session_of(kSessionStatusExpired, 0), 86'400,
       "error: upload session record is invalid"},
      {"closed session", session_of(kSessionStatusClosed, 0), 86'400,
       "error: upload session record is invalid"},
      {"session of another owner",
       [=](SpendFixture& f) {
         f.PutIntent(kDeal, DealIntent(session));
         UploadSession s = RenewSession(kSessionStatusActive, 0);
         // The intent belongs to kSpender, so a session of another owner must not pay for it.
         s.Owner = Addr(0x12);
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(SetUploadSession(f.k, ctx, session, s));
       },
       86'400, "error: upload session record is invalid"},
      {"missing session", [=](SpendFixture& f) { f.PutIntent(kDeal, DealIntent(session)); },
       86'400, "error: upload session record is invalid"},
      {"no such intent", [](SpendFixture&) {}, 86'400,
       "error: intent lifecycle transition is invalid"},
      {"unreadable intent",
       [](SpendFixture& f) { ASSERT_TRUE(f.Store().Set(IntentKey(kDeal), core::Bytes{0, 2})); },
       86'400, "error: intent lifecycle transition is invalid"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SpendFixture f;
    // The quote of 42 is set in every case, so a session-paid answer of 10000035 shows that it was
    // not used.
    f.economics.renew_quote.fee = core::BigInt(40);
    f.economics.renew_quote.service_fee = core::BigInt(2);
    tc.setup(f);
    MsgRenewDeal m;
    m.IntentId = CatBytes(kDeal);
    m.DurationSeconds = tc.duration;
    EXPECT_EQ(f.Spend(m), tc.want);
  }
  SpendFixture f;
  f.PutIntent(kDeal, DealIntent());
  MsgRenewDeal m;
  m.IntentId = CatBytes(kDeal);
  m.DurationSeconds = 86'400;
  // An account-paid renewal needs the quote, so without the adapter the rule fails.
  EXPECT_EQ(f.SpendWithout(m), "error: storage economics adapter is unavailable");
  m.IntentId = {1, 2};
  // The adapter is present again here, so what is refused is the two-byte ID.
  EXPECT_EQ(f.Spend(m), "error: intent_id must be 32 bytes");
}

TEST(SpendRules, TerminateSettleAndTopUp) {
  struct Case {
    std::string name;
    uint8_t status;
    bool permanent;
    // The table keeps a function that makes the message because a vector filled from a braced list
    // copies its elements, and a unique_ptr cannot be copied.
    std::function<std::unique_ptr<proto::Message>()> msg;
    std::string want;
  };
  auto terminate = [] {
    auto m = std::make_unique<MsgTerminateDeal>();
    m->IntentId = CatBytes(kDeal);
    return std::unique_ptr<proto::Message>(std::move(m));
  };
  auto settle = [] {
    auto m = std::make_unique<MsgSettleDeal>();
    m->IntentId = CatBytes(kDeal);
    return std::unique_ptr<proto::Message>(std::move(m));
  };
  auto top_up = [](std::optional<int64_t> amount) {
    // The amount is captured by value because the inner lambda outlives this call. Without an
    // amount the field stays unset, which is a different message from an amount of 0, though both
    // are refused.
    return [amount] {
      auto m = std::make_unique<MsgTopUpPermanentFund>();
      m->IntentId = CatBytes(kDeal);
      if (amount) m->Amount = core::BigInt(*amount);
      return std::unique_ptr<proto::Message>(std::move(m));
    };
  };
  const std::string invalid = "error: intent lifecycle transition is invalid";
  // Terminating costs 11 unless the intent is already terminated, when it is a free repeat; a
  // settled one is refused. Settling is free for a finalized or settled intent and costs 13 for an
  // uploaded one. A top-up spends the amount plus the fee, 1000 + 17 = 1017, and needs a permanent
  // deal.
  const std::vector<Case> cases = {
      {"terminate a finalized intent", kIntentStatusFinalized, false, terminate, "11"},
      {"terminate a pending intent", kIntentStatusPending, false, terminate, "11"},
      {"terminate a terminated intent", kIntentStatusTerminated, false, terminate, "0"},
      {"terminate a settled intent", kIntentStatusSettled, false, terminate, invalid},
      {"settle a finalized intent", kIntentStatusFinalized, false, settle, "0"},
      {"settle a settled intent", kIntentStatusSettled, false, settle, "0"},
      {"settle an uploaded intent", kIntentStatusUploaded, false, settle, "13"},
      {"settle an expired intent", kIntentStatusExpired, false, settle, invalid},
      {"top up a permanent deal", kIntentStatusFinalized, true, top_up(1000), "1017"},
      {"top up by nothing", kIntentStatusFinalized, true, top_up(0), invalid},
      {"top up without amount", kIntentStatusFinalized, true, top_up(std::nullopt), invalid},
      {"top up a term deal", kIntentStatusFinalized, false, top_up(1000), invalid},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SpendFixture f;
    // The three fees differ, so the answer shows which of them the rule charged.
    f.economics.lifecycle_fees.terminate = core::BigInt(11);
    f.economics.lifecycle_fees.settle = core::BigInt(13);
    f.economics.lifecycle_fees.permanent_fund = core::BigInt(17);
    Intent i = CatalogueIntent(kSpender);
    i.Status = tc.status;
    // A duration of 0 together with an expiry of 0 is what makes a deal permanent; a term deal
    // gets one day in both fields.
    i.Policy.DurationSeconds = tc.permanent ? 0 : 86'400;
    i.ExpiresAtUnix = tc.permanent ? 0 : kNow + 86'400;
    f.PutIntent(kDeal, i);
    std::unique_ptr<proto::Message> msg = tc.msg();
    EXPECT_EQ(f.Spend(*msg), tc.want);
  }
  SpendFixture f;
  MsgSettleDeal bad;
  bad.IntentId = {1};
  // A wrong length is refused before the intent is looked up; a missing intent would give the
  // lifecycle error instead.
  EXPECT_EQ(f.Spend(bad), "error: intent_id must be 32 bytes");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
