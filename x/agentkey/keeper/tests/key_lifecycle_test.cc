// Registration, update, revocation and encryption keys through the routers, with the queries
// that read them back.
#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "x/agentkey/keeper/tests/test_chain.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey::testing {
namespace {

// Sends the module's messages as transactions and checks the outcome through its queries, so that
// handlers, stored records and events are tested together. t_ is the clock shared by the helpers
// and tests: it is passed as the block time and then advanced, so expiry cases can be set relative
// to it. Refusals are kept in tables that pair an edit with the expected error. The edit is
// applied to a newly built message, which keeps the cases apart, and a successful message after
// the loop shows that the same key is still usable.
class KeyLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain_.Start().has_value());
    chain_.Fund(master_, 1'000'000'000'000'000'000);
  }
  // The post-increment passes the present value of t_ as the block time. An expiry set to t_ just
  // before the call therefore equals the block time of that transaction.
  chain::TxResult Register(const v1::MsgRegisterAgentKey& m) { return chain_.RunOne(t_++, m); }
  // A failed query is reported but does not stop the test; the caller then goes on with a key that
  // was not filled in.
  v1::AgentKey KeyOf(const std::string& address) {
    v1::QueryAgentKeyRequest req;
    req.Address = address;
    v1::QueryAgentKeyResponse resp;
    EXPECT_EQ(chain_.Query("AgentKey", req, &resp).code, chain::kGrpcOk);
    return resp.Key;
  }

  TestChain chain_;
  chain::AccAddress master_ = Account(0x11);
  int64_t t_ = kGenesisTime + 10;
};

TEST_F(KeyLifecycleTest, RegistrationRefusals) {
  const TestKey key = MakeKey(0x40);
  auto priv = eth::PrivateKey::FromBytes(core::Bytes(32, 0x40));
  // The same public key in its longer encoding. Duplicates are found by the key and not by its
  // spelling, so this form and the one with 0x are both refused below.
  const std::string uncompressed = core::HexEncode(priv->ToPublicKey().Uncompressed());
  ASSERT_TRUE(Register(Registration(master_, key, {"write_data"}, 10, 0)).Ok());

  struct Case {
    std::string name;
    std::function<void(v1::MsgRegisterAgentKey&)> edit;
    std::string error;
  };
  const TestKey fresh = MakeKey(0x41);
  // The lambdas capture by reference, so t_ is read when a case runs and not when the table is
  // built. "expiry now" depends on this.
  const std::vector<Case> cases = {
      {"same key uncompressed", [&](v1::MsgRegisterAgentKey& m) { m.PublicKey = uncompressed; },
       "this agent key is already registered"},
      {"same key with 0x", [&](v1::MsgRegisterAgentKey& m) { m.PublicKey = "0x" + key.public_hex; },
       "this agent key is already registered"},
      {"expiry now", [&](v1::MsgRegisterAgentKey& m) { m.ExpiresAtUnix = t_; },
       "expiry must be in the future"},
      {"negative expiry", [](v1::MsgRegisterAgentKey& m) { m.ExpiresAtUnix = -5; },
       "expiry must be in the future"},
      {"unknown permission", [](v1::MsgRegisterAgentKey& m) { m.Permissions = {"fly"}; },
       "unknown permission fly"},
      {"too many permissions",
       [](v1::MsgRegisterAgentKey& m) { m.Permissions.assign(11, "write_data"); },
       "too many permissions"},
      {"escrow half", [](v1::MsgRegisterAgentKey& m) { m.EscrowNonce = "00"; },
       "escrow ciphertext and nonce must be provided together"},
      {"scope without key", [](v1::MsgRegisterAgentKey& m) { m.DataScope = {"c"}; },
       "data_scope requires a wrapped data key"},
      {"grant without encryption key",
       [](v1::MsgRegisterAgentKey& m) {
         // Wrapped key and nonce are both present, and the nonce has its 12 bytes (24 hex digits).
         // What is left out is the encryption public key needed to open the grant.
         m.WrappedDataKey = std::string(96, 'a');
         m.WrappedDataKeyNonce = std::string(24, 'b');
       },
       "key has no encryption public key; its data grant cannot be opened"},
      {"grant of wrong size",
       [&](v1::MsgRegisterAgentKey& m) {
         // The wanted size is 16 bytes plus 32 for each collection: 16 + 2 * 32 = 80 for two. The
         // 112 bytes given here would fit three, as in the valid grant after the loop.
         m.EncryptionPublicKey = "0x" + fresh.public_hex;
         m.WrappedDataKey = "0x" + std::string(2 * 112, 'a');
         m.WrappedDataKeyNonce = std::string(24, 'b');
         m.DataScope = {"c1", "c2"};
       },
       "wrapped data key is 112 bytes, want 80 for 2 collection(s)"},
      {"nonce of 11 bytes",
       [&](v1::MsgRegisterAgentKey& m) {
         m.EncryptionPublicKey = fresh.public_hex;
         m.WrappedDataKey = std::string(96, 'a');
         m.WrappedDataKeyNonce = std::string(22, 'b');
       },
       "wrapped data key nonce must be 12 bytes of hex"},
      {"duplicate scope",
       [&](v1::MsgRegisterAgentKey& m) {
         m.EncryptionPublicKey = fresh.public_hex;
         // 160 hex digits are the 80 bytes wanted for two entries, so the size is right and the
         // repeated name is what gets refused.
         m.WrappedDataKey = std::string(160, 'a');
         m.WrappedDataKeyNonce = std::string(24, 'b');
         m.DataScope = {"c", "c"};
       },
       "duplicate data_scope entry c"},
      {"limit -2", [](v1::MsgRegisterAgentKey& m) { m.DailyLimit = core::BigInt(-2); },
       "-1 is the only negative limit (unlimited)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name picks the key: names starting with "same" use the one registered above, the
    // others use fresh. Renaming a case can therefore change what it tests. The refusals leave
    // fresh unregistered, which the later cases and the valid grant rely on.
    v1::MsgRegisterAgentKey m = Registration(master_, c.name.starts_with("same") ? key : fresh,
                                             {"write_data"}, 10, 0);
    c.edit(m);
    chain::TxResult r = Register(m);
    ASSERT_FALSE(r.Ok());
    // The log is searched and not compared whole, so text around the expected error does not
    // matter.
    EXPECT_NE(r.log.find(c.error), std::string::npos) << r.log;
  }

  // A valid data grant over 3 collections: 112 bytes.
  v1::MsgRegisterAgentKey grant = Registration(master_, fresh, {"write_data"}, 10, 5);
  grant.EncryptionPublicKey = fresh.public_hex;
  // The 0x prefix is not counted in the size: 224 digits are 16 + 3 * 32 = 112 bytes.
  grant.WrappedDataKey = "0x" + std::string(224, 'a');
  grant.WrappedDataKeyNonce = "0x" + std::string(24, 'b');
  grant.DataScope = {"c1", "c2", "c3"};
  chain::TxResult ok = Register(grant);
  ASSERT_TRUE(ok.Ok()) << ok.log;
  v1::AgentKey stored = KeyOf(fresh.address);
  // This is the second registration to succeed. The refused ones in between used up no ordinal.
  EXPECT_EQ(stored.Ordinal, 2u);
  EXPECT_EQ(stored.DayResetAt, 1700006400);
  EXPECT_EQ(stored.Status, "active");
  // The daily limit of 5 gave the new key a reset time. The first key was registered with a daily
  // limit of 0, and its reset time stays 0.
  EXPECT_EQ(KeyOf(key.address).DayResetAt, 0);
}

TEST_F(KeyLifecycleTest, KeysPerMasterCountRevokedKeys) {
  v1::GenesisState g = DefaultGenesisState();
  // The lower limit has to be in the genesis, so this test starts its own chain and leaves chain_
  // idle. t_ still serves as the clock.
  g.Params.MaxKeysPerMaster = 2;
  TestChain small;
  ASSERT_TRUE(small.Start(proto::Json{{"agentkey", chain::GenesisToJson(g)}}).has_value());
  small.Fund(master_, 1'000'000'000'000'000'000);
  const TestKey a = MakeKey(0x50), b = MakeKey(0x51), c = MakeKey(0x52);
  ASSERT_TRUE(small.RunOne(t_++, Registration(master_, a, {}, 0, 0)).Ok());
  ASSERT_TRUE(small.RunOne(t_++, Registration(master_, b, {}, 0, 0)).Ok());
  v1::MsgRevokeAgentKey revoke;
  revoke.Master = Bech32(master_);
  revoke.AgentAddress = a.address;
  ASSERT_TRUE(small.RunOne(t_++, revoke).Ok());
  // Revoking again succeeds and emits nothing of the module's.
  chain::TxResult again = small.RunOne(t_++, revoke);
  ASSERT_TRUE(again.Ok());
  // The transaction may still carry events from elsewhere, so just those with the module's prefix
  // are ruled out.
  for (const chain::Event& e : again.events) EXPECT_FALSE(e.type.starts_with("ostrel."));

  // One revoked and one active key make two, which already meets the limit. If revoked keys were
  // left out of the count, this registration would go through.
  chain::TxResult third = small.RunOne(t_++, Registration(master_, c, {}, 0, 0));
  ASSERT_FALSE(third.Ok());
  EXPECT_EQ(third.code, kErrTooManyAgentKeys);
  EXPECT_NE(third.log.find("at most 2 agent keys per account"), std::string::npos) << third.log;
  // The revoked key stays, and its address cannot be registered again.
  chain::TxResult reuse = small.RunOne(t_++, Registration(Account(0x12), a, {}, 0, 0));
  // This master has no keys of its own, so the limit per account cannot be the reason for the
  // refusal.
  ASSERT_FALSE(reuse.Ok());
  EXPECT_NE(reuse.log.find("this agent key is already registered"), std::string::npos);
}

TEST_F(KeyLifecycleTest, UpdatesAndTheirRefusals) {
  const TestKey key = MakeKey(0x60);
  ASSERT_TRUE(Register(Registration(master_, key, {"write_data"}, 100, 10)).Ok());
  // Builds a new message at each call, with the signer and key set but no change in it, so that
  // one case's edit does not carry over to the next.
  auto update = [&] {
    v1::MsgUpdateAgentKey u;
    u.Master = Bech32(master_);
    u.AgentAddress = key.address;
    return u;
  };
  struct Case {
    std::string name;
    std::function<void(v1::MsgUpdateAgentKey&)> edit;
    std::string error;
  };
  // The cases about the key and the signer also set a daily limit of "1", so that the message does
  // hold a change and is not the "nothing to update" case again.
  const std::vector<Case> cases = {
      {"nothing", [](v1::MsgUpdateAgentKey&) {}, "nothing to update"},
      {"unknown key", [](v1::MsgUpdateAgentKey& u) { u.AgentAddress = "cosmos1zz"; u.DailyLimit = "1"; },
       "agent key not found"},
      {"other master", [](v1::MsgUpdateAgentKey& u) { u.Master = Bech32(Account(0x12)); u.DailyLimit = "1"; },
       "invalid signer"},
      {"past expiry", [&](v1::MsgUpdateAgentKey& u) { u.ExpiresAtUnix = t_ - 1; },
       "expiry must be in the future"},
      {"daily not integer", [](v1::MsgUpdateAgentKey& u) { u.DailyLimit = "1.5"; },
       "daily_limit is not an integer: \"1.5\""},
      {"limit -2", [](v1::MsgUpdateAgentKey& u) { u.TotalLimit = "-2"; },
       "-1 is the only negative limit (unlimited)"},
      {"bad permission", [](v1::MsgUpdateAgentKey& u) { u.UpdatePermissions = true; u.Permissions = {"share_data"}; },
       "share_data requires manage_data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::MsgUpdateAgentKey u = update();
    c.edit(u);
    // The edit has run just before this call, so t_ - 1 in the expiry case is one second before
    // the block time. The clock advances after a refusal too.
    chain::TxResult r = chain_.RunOne(t_++, u);
    ASSERT_FALSE(r.Ok());
    EXPECT_NE(r.log.find(c.error), std::string::npos) << r.log;
  }

  v1::MsgUpdateAgentKey u = update();
  // Limits in an update are strings, so an empty one can mean "leave as it is". TotalLimit is not
  // set here, and the response still reports the registered 100 next to the new 20.
  u.DailyLimit = "20";
  u.ExpiresAtUnix = kGenesisTime + 100'000;
  u.UpdatePermissions = true;  // an empty list removes every permission
  chain::TxResult ok = chain_.RunOne(t_++, u);
  ASSERT_TRUE(ok.Ok()) << ok.log;
  ASSERT_EQ(ok.responses.size(), 1u);
  auto resp = chain::UnpackAnyAs<v1::MsgUpdateAgentKeyResponse>(ok.responses[0]);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(*resp->TotalLimit, core::BigInt(100));
  EXPECT_EQ(*resp->DailyLimit, core::BigInt(20));
  std::vector<std::string> types;
  for (const chain::Event& e : ok.events) {
    if (e.type.starts_with("ostrel.")) types.push_back(e.type);
  }
  // The list is compared whole and in order: the fee, then the update, then the permissions. The
  // new expiry adds no event of its own.
  EXPECT_EQ(types, (std::vector<std::string>{"ostrel.agentkey.service_fee", "ostrel.agentkey.update",
                                             "ostrel.agentkey.permissions"}));
  v1::AgentKey stored = KeyOf(key.address);
  EXPECT_TRUE(stored.Permissions.empty());
  EXPECT_EQ(stored.ExpiresAtUnix, kGenesisTime + 100'000);

  // An update of a revoked key is refused.
  v1::MsgRevokeAgentKey revoke;
  revoke.Master = Bech32(master_);
  revoke.AgentAddress = key.address;
  ASSERT_TRUE(chain_.RunOne(t_++, revoke).Ok());
  v1::MsgUpdateAgentKey late = update();
  // A change that would be valid on an active key, so the refusal comes from the key's status.
  late.DailyLimit = "1";
  chain::TxResult refused = chain_.RunOne(t_++, late);
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.code, kErrAgentKeyInactive);
  EXPECT_NE(refused.log.find("revoked: agent key is not active"), std::string::npos);
}

TEST_F(KeyLifecycleTest, QueriesReadWhatWasWritten) {
  const TestKey k1 = MakeKey(0x70), k2 = MakeKey(0x71);
  ASSERT_TRUE(Register(Registration(master_, k1, {}, 0, 0)).Ok());
  ASSERT_TRUE(Register(Registration(master_, k2, {}, 0, 0)).Ok());
  v1::MsgRegisterEncryptionKey enc;
  enc.Master = Bech32(master_);
  // Sent with a 0x prefix; the query at the end of the test returns the key without it.
  enc.EncryptionPublicKey = "0x" + k1.public_hex;
  ASSERT_TRUE(chain_.RunOne(t_++, enc).Ok());

  v1::QueryAgentKeysRequest keys_req;
  keys_req.Master = Bech32(master_);
  v1::QueryAgentKeysResponse keys;
  ASSERT_EQ(chain_.Query("AgentKeys", keys_req, &keys).code, chain::kGrpcOk);
  ASSERT_EQ(keys.Keys.size(), 2u);
  // The list is expected in address order, so this must hold whichever of the two was registered
  // first.
  EXPECT_LT(keys.Keys[0].Address, keys.Keys[1].Address);

  struct Case {
    std::string name;
    // Filled in while the table is built, so the queries have already run when the loop starts;
    // the loop just compares.
    chain::QueryAnswer answer;
    std::string error;  // empty: answered
  };
  v1::QueryAgentKeysRequest hex_master;
  // A master in hex form is not an error for this query. It matches nothing and gives an empty
  // list, which is checked after the loop, while an empty master is refused.
  hex_master.Master = "0x" + std::string(40, '1');
  v1::QueryAgentKeysRequest no_master;
  v1::QueryAllowanceRequest unknown_allowance;
  unknown_allowance.AgentAddress = "cosmos1unknown";
  v1::QueryEncryptionKeyRequest unknown_owner;
  unknown_owner.Owner = Bech32(Account(0x12));
  v1::QueryEncryptionKeyRequest upper_owner;
  upper_owner.Owner = Bech32(master_);
  // Bech32 allows an address to be written wholly in upper case. The record must be found by that
  // form too, so the lookup cannot depend on the letters as they were sent.
  for (char& c : upper_owner.Owner) c = static_cast<char>(std::toupper(c));
  v1::QueryTokenPoliciesRequest unknown_agent;
  unknown_agent.AgentAddress = "cosmos1unknown";
  v1::QueryAgentKeyRequest hex_key;
  // The hex form of a registered key's address. KeyOf finds keys by TestKey's address field, but
  // this form is answered with "not found".
  hex_key.Address = *AgentKeyAddress(k1.public_hex);
  // The response type is spelled out because it cannot be deduced from nullptr. These queries
  // check the code and error; where the content matters, the query is repeated below with a
  // response to fill.
  const std::vector<Case> cases = {
      {"hex master lists nothing", chain_.Query<v1::QueryAgentKeysResponse>("AgentKeys", hex_master, nullptr), ""},
      {"master required", chain_.Query<v1::QueryAgentKeysResponse>("AgentKeys", no_master, nullptr),
       "master is required: invalid request"},
      {"allowance unknown", chain_.Query<v1::QueryAllowanceResponse>("Allowance", unknown_allowance, nullptr),
       "cosmos1unknown: agent allowance not found"},
      {"encryption key unknown",
       chain_.Query<v1::QueryEncryptionKeyResponse>("EncryptionKey", unknown_owner, nullptr),
       "encryption key not registered: agent key not found"},
      {"encryption key by upper-case owner",
       chain_.Query<v1::QueryEncryptionKeyResponse>("EncryptionKey", upper_owner, nullptr), ""},
      {"policies of unknown agent",
       chain_.Query<v1::QueryTokenPoliciesResponse>("TokenPolicies", unknown_agent, nullptr),
       "agent key not found"},
      {"key by its hex address", chain_.Query<v1::QueryAgentKeyResponse>("AgentKey", hex_key, nullptr),
       "agent key not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_EQ(c.answer.code, chain::kGrpcOk) << (c.answer.error ? c.answer.error->Text() : "");
    } else {
      ASSERT_NE(c.answer.code, chain::kGrpcOk);
      // Query errors are compared whole, unlike the transaction logs above, so a change in the
      // wording or in the order of the wrapped parts fails here.
      EXPECT_EQ(c.answer.error->Text(), c.error);
    }
  }
  v1::QueryAgentKeysResponse none;
  ASSERT_EQ(chain_.Query("AgentKeys", hex_master, &none).code, chain::kGrpcOk);
  EXPECT_TRUE(none.Keys.empty());
  v1::QueryEncryptionKeyResponse rec;
  ASSERT_EQ(chain_.Query("EncryptionKey", upper_owner, &rec).code, chain::kGrpcOk);
  EXPECT_EQ(rec.Key.EncryptionPublicKey, k1.public_hex);
  v1::QueryParamsResponse params;
  ASSERT_EQ(chain_.Query("Params", v1::QueryParamsRequest(), &params).code, chain::kGrpcOk);
  // Start was given no genesis here, so these are the default parameters, with the authority
  // filled in.
  EXPECT_EQ(params.Params.Authority, "cosmos1authority");
  EXPECT_EQ(params.Params.MaxKeysPerMaster, 128u);
}

}  // namespace
}  // namespace zelk::agentkey::testing
