// The delegated check's data-scope rules: which intents a key may publish or withdraw read keys
// for (through the DataScopeResolver slot), and what a key limited to collections may sign.
#include <gtest/gtest.h>

#include <map>

#include "platform/core/hex.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/keeper/tests/test_chain.h"
#include "x/agentkey/types/data_scope_resolver.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/spend_registry.h"

namespace zelk::agentkey::testing {
namespace {

// Answers from tables the tests fill in. An id missing from the map gets a default answer, which
// the check treats as an intent that does not exist. ShareIntents ignores the share id and returns
// the current list, so a test sets that list before it checks a revocation.
class FakeResolver final : public DataScopeResolver {
 public:
  IntentScopeAnswer IntentScope(chain::Context&, std::string_view id) override {
    auto it = intents.find(std::string(id));
    return it == intents.end() ? IntentScopeAnswer{} : it->second;
  }
  core::Result<std::vector<std::string>> ShareIntents(chain::Context&, std::string_view) override {
    return shares;
  }
  std::map<std::string, IntentScopeAnswer> intents;
  std::vector<std::string> shares;
};

// A well-formed id is 32 bytes, here one byte repeated: Id(1) is 32 bytes of 0x01, and Hex(1) is
// "01" written 32 times. Tests shorten it to 31 or 3 bytes to get a malformed one.
core::Bytes Id(uint8_t b) { return core::Bytes(32, b); }
std::string Hex(uint8_t b) { return core::HexEncode(Id(b)); }

// Storage messages cost nothing here; the rules, not the charge, are under test.
void RegisterFreeStorageRules() {
  // SetUp calls this for each test, so within one process the same module name and URLs are
  // registered again, and that has to succeed.
  for (std::string_view url : {"/zelk.storage.MsgPutKeyEnvelope", "/zelk.storage.MsgRevokeShare",
                               "/zelk.storage.MsgAppendRecord", "/zelk.storage.MsgCreateIntent"}) {
    auto s = RegisterSpendExtractor("storagetest", url,
                                    [](chain::Context&, const proto::Message&) -> core::Result<chain::Int> {
                                      // A zero amount makes ChargeExtracted return early, which is
                                      // why the keys in these tests have no allowance record.
                                      return chain::Int();
                                    });
    ASSERT_TRUE(s.has_value()) << s.error().Text();
  }
}

// Holds one master with two stored keys: scoped_ has a data grant and is limited to one
// collection, while plain_ has neither. Check sends a message through the full SpendForAuthz path,
// so a case must also satisfy the permission and signer rules to reach the data-scope ones.
class DataScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFreeStorageRules();
    ASSERT_TRUE(chain_.Start().has_value());
    // Each answer holds the owner, the collection and whether the intent exists. Every entry after
    // the first changes one thing, so each refusal has a single cause.
    resolver_.intents[Hex(1)] = {Bech32(master_), collection_, true};  // in the scope
    resolver_.intents[Hex(2)] = {Bech32(master_), Hex(0xdd), true};   // another collection
    resolver_.intents[Hex(3)] = {Bech32(Account(0x44)), collection_, true};  // another owner
    resolver_.intents[Hex(4)] = {Bech32(master_), "", true};           // no collection
    // The slot is shared by the whole process and keeps a plain pointer into this fixture.
    // TearDown clears it so that a later test does not reach a destroyed resolver.
    SetDataScopeResolver(&resolver_);
    // The key holds manage_data both in general and for intent 1, which lets the append test tell
    // an exact intent permission from a general one.
    scoped_ = MakeKeyRecord(0x90, {"write_data", "manage_data", "share_data",
                                   "manage_data:intent_" + Hex(1)},
                            true, {collection_});
    plain_ = MakeKeyRecord(0x91, {"write_data", "manage_data"}, false, {});
  }
  void TearDown() override { SetDataScopeResolver(nullptr); }

  v1::AgentKey MakeKeyRecord(uint8_t seed, std::vector<std::string> perms, bool grant,
                             std::vector<std::string> scope) {
    const TestKey k = MakeKey(seed);
    v1::AgentKey key;
    key.Address = k.address;
    key.PublicKey = k.public_hex;
    key.Master = Bech32(master_);
    key.Status = "active";
    key.Permissions = std::move(perms);
    // The check only asks whether this field is empty, so a short placeholder is enough to count
    // as a data grant.
    if (grant) key.WrappedDataKey = "aa";
    key.DataScope = std::move(scope);
    chain::Context ctx = chain_.Ctx();
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // the key.
    EXPECT_TRUE(chain_.agentkey.keeper().SetKey(ctx, key).has_value());
    return key;
  }
  // Only the address of the passed key is used. The rules run on the stored record, so editing the
  // local copy has no effect until it is saved.
  core::Status Check(const v1::AgentKey& key, const proto::Message& msg) {
    chain::Context ctx = chain_.Ctx();
    return chain_.agentkey.keeper().SpendForAuthz(ctx, key.Address, msg);
  }

  TestChain chain_;
  chain::AccAddress master_ = Account(0x11);
  std::string collection_ = Hex(0xcc);
  FakeResolver resolver_;
  v1::AgentKey scoped_, plain_;
};

TEST_F(DataScopeTest, PublishingAndWithdrawingReadKeys) {
  auto envelope = [&](core::Bytes intent) {
    storage::MsgPutKeyEnvelope m;
    m.Signer = Bech32(master_);
    m.IntentId = std::move(intent);
    return m;
  };
  storage::MsgRevokeShare revoke;
  revoke.Signer = Bech32(master_);
  revoke.ShareId = Id(9);
  struct Case {
    std::string name;
    const v1::AgentKey* key;
    // Deferred so that a case can set the resolver's shares, or store another key, just before its
    // check. The cases run in table order on one shared resolver.
    std::function<core::Status()> run;
    std::string error;  // empty: accepted
  };
  // The unknown share passes because an empty intent list leaves nothing to refuse once the data
  // grant is found. The refused publications show the order of checks: existence, then owner, then
  // collection.
  const std::vector<Case> cases = {
      {"own intent in the scope", &scoped_, [&] { return Check(scoped_, envelope(Id(1))); }, ""},
      {"another collection", &scoped_, [&] { return Check(scoped_, envelope(Id(2))); },
       "intent " + Hex(2) + " is outside the key's data scope"},
      {"no collection", &scoped_, [&] { return Check(scoped_, envelope(Id(4))); },
       "intent " + Hex(4) + " is outside the key's data scope"},
      {"another owner", &scoped_, [&] { return Check(scoped_, envelope(Id(3))); },
       "intent " + Hex(3) + " does not belong to the key's master"},
      {"unknown intent", &scoped_, [&] { return Check(scoped_, envelope(Id(7))); },
       Hex(7) + ": intent not found"},
      {"malformed id", &scoped_, [&] { return Check(scoped_, envelope(core::Bytes(31, 1))); },
       "key envelope payload has a malformed intent_id"},
      {"no data grant", &plain_, [&] { return Check(plain_, envelope(Id(1))); },
       "agent key has no data grant; it cannot publish or withdraw read keys"},
      {"revoke a share of an own intent",
       &scoped_, [&] { resolver_.shares = {Hex(1)}; return Check(scoped_, revoke); }, ""},
      {"revoke an unknown share", &scoped_, [&] { resolver_.shares = {}; return Check(scoped_, revoke); },
       ""},
      {"revoke needs share_data",
       &scoped_, [&] {
         // A separate key with a data grant but no collection limit, so the refusal can only come
         // from the permission loop, which runs before the resolver is asked about the intent.
         v1::AgentKey k = MakeKeyRecord(0x92, {"manage_data", "share_data:intent_" + Hex(1)}, true, {});
         resolver_.shares = {Hex(1)};
         return Check(k, revoke);
       },
       "revoking a share requires share_data for intent " + Hex(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Status s = c.run();
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
    }
  }
  // The unknown intent is the storage module's error.
  EXPECT_TRUE(Check(scoped_, envelope(Id(7))).error().Is(kErrIntentNotFound));

  // Unwired, publishing is refused (a malformed id first), other messages pass.
  SetDataScopeResolver(nullptr);
  EXPECT_EQ(Check(scoped_, envelope(core::Bytes(3, 0))).error().Text(),
            "key envelope payload has a malformed intent_id: invalid request");
  // The id is well formed this time, so the check gets as far as the missing resolver.
  EXPECT_EQ(Check(scoped_, envelope(Id(1))).error().Text(),
            "data scope is not wired: invalid request");
  EXPECT_EQ(Check(scoped_, revoke).error().Text(), "data scope is not wired: invalid request");
}

// These messages are held by checkDataScope, not by the publishing rules: plain_ has no data grant
// and would be refused if they counted as publishing.
TEST_F(DataScopeTest, CollectionScopedKeysAreLimited) {
  storage::MsgAppendRecord append;
  append.Signer = Bech32(master_);
  append.IntentId = Id(1);
  storage::MsgAppendRecord other_append = append;
  other_append.IntentId = Id(2);
  storage::MsgCreateIntent create;
  create.Signer = Bech32(master_);
  // Intent 1 is named exactly in the key's permissions. Intent 2 is covered only by the general
  // manage_data, which is not enough once the key has a data scope.
  EXPECT_TRUE(Check(scoped_, append).has_value());
  EXPECT_EQ(Check(scoped_, other_append).error().Text(),
            "a collection-scoped agent key needs an exact intent permission to append records: "
            "agent key lacks permission");
  EXPECT_EQ(Check(scoped_, create).error().Text(),
            "collection scope is not available to scoped agent keys: agent key lacks permission");
  // A key without a data scope is not limited.
  EXPECT_TRUE(Check(plain_, other_append).has_value());
  EXPECT_TRUE(Check(plain_, create).has_value());
}

}  // namespace
}  // namespace zelk::agentkey::testing
