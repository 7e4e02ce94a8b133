/*
 * Checks the agent key parameters from defaults through filling to validation, then the error
 * table and the codec registrations. Filling and validating are separate steps: WithDefaults
 * replaces certain zero values and Validate then judges the result, so a filled set can still be
 * refused. Fees are big integers that may be absent, and the tests compare them as decimal text.
 * The error and codec tests build registries of their own, so their order and size checks see just
 * what the call under test added.
 */
#include "x/agentkey/types/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "x/agentkey/types/codec.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {
namespace {

// An unset fee prints as "absent", which keeps it apart from a fee set to zero, printed as "0".
std::string Text(const proto::BigIntField& v) { return v ? core::ToDecimal(*v) : "absent"; }

TEST(AgentParamsTest, Defaults) {
  v1::Params p = DefaultParams();
  EXPECT_EQ(p.Authority, "");
  EXPECT_EQ(p.MaxPermissions, 10u);
  EXPECT_EQ(p.MaxKeysPerMaster, 128u);
  EXPECT_EQ(p.MaxTokensPerKey, 128u);
  EXPECT_EQ(p.MaxTokenEntriesPerMaster, 2048u);
  // OneToken() is 10^18, so the register fee of 10^17 is a tenth of it and the update fee of 2 x
  // 10^16 a fiftieth.
  EXPECT_EQ(Text(p.ServiceFees.Register), "100000000000000000");
  EXPECT_EQ(Text(p.ServiceFees.Revoke), "0");
  EXPECT_EQ(Text(p.ServiceFees.Update), "20000000000000000");
  EXPECT_EQ(core::ToDecimal(OneToken()), "1000000000000000000");
  EXPECT_TRUE(Validate(p).has_value());
  // Fresh values: changing one leaves the next untouched.
  p.ServiceFees.Register = core::BigInt(1);
  EXPECT_EQ(Text(DefaultServiceFees().Register), "100000000000000000");
}

TEST(AgentParamsTest, WithDefaults) {
  v1::Params zero;
  v1::Params d = WithDefaults(zero);
  // MaxPermissions is passed through rather than filled, unlike the other three limits. An empty
  // Params therefore still fails Validate after filling, as the check below shows.
  EXPECT_EQ(d.MaxPermissions, 0u);
  EXPECT_EQ(d.MaxKeysPerMaster, 128u);
  EXPECT_EQ(d.MaxTokensPerKey, 128u);
  EXPECT_EQ(d.MaxTokenEntriesPerMaster, 2048u);
  EXPECT_EQ(Text(d.ServiceFees.Register), "100000000000000000");
  EXPECT_EQ(Text(d.ServiceFees.Update), "20000000000000000");
  auto v = Validate(d);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Text(), "max_permissions must be positive");

  struct Case {
    std::string name;
    int register_fee, revoke_fee, update_fee;
    std::string want_register, want_revoke, want_update;
  };
  // Fees are defaulted as one table and not one by one. With all three at zero the defaults come
  // in; with 0, 5, 0 the register and update fees stay 0. A caller who sets one fee therefore
  // keeps the others free, and filling them singly would start charging for them.
  const std::vector<Case> cases = {
      {"all zero become defaults", 0, 0, 0, "100000000000000000", "0", "20000000000000000"},
      {"a revoke fee keeps the table", 0, 5, 0, "0", "5", "0"},
      {"an update fee keeps the table", 0, 0, 7, "0", "0", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::Params p;
    // Values other than the defaults, which must come through unchanged: a limit is replaced when
    // it is zero and kept otherwise.
    p.Authority = "auth";
    p.MaxPermissions = 3;
    p.MaxKeysPerMaster = 4;
    p.ServiceFees.Register = core::BigInt(c.register_fee);
    p.ServiceFees.Revoke = core::BigInt(c.revoke_fee);
    p.ServiceFees.Update = core::BigInt(c.update_fee);
    v1::Params got = WithDefaults(p);
    EXPECT_EQ(got.Authority, "auth");
    EXPECT_EQ(got.MaxPermissions, 3u);
    EXPECT_EQ(got.MaxKeysPerMaster, 4u);
    EXPECT_EQ(Text(got.ServiceFees.Register), c.want_register);
    EXPECT_EQ(Text(got.ServiceFees.Revoke), c.want_revoke);
    EXPECT_EQ(Text(got.ServiceFees.Update), c.want_update);
  }
  // Fields that were never set count as zero, just like explicit zeros, which is why the empty
  // Params above received the default fees.
  v1::ServiceFees absent;
  EXPECT_TRUE(IsZero(absent));
}

TEST(AgentParamsTest, Validate) {
  struct Case {
    std::string name;
    uint32_t perms, keys, tokens, entries;
    std::string error;
    Reason reason{};  // when error is not empty
  };
  // The checks run in a fixed order and the first failure is the one reported. The all-zero row
  // names max_permissions, and each later row makes one more limit valid to reach the next check.
  // In "no entries" 1 token is also above 0 entries, yet the zero check answers first. The
  // comparison is inclusive: 128 against 128 passes, 129 against 128 does not.
  const std::vector<Case> cases = {
      {"defaults", 10, 128, 128, 2048, ""},
      {"tokens equal entries", 1, 1, 128, 128, ""},
      {"tokens above entries", 1, 1, 129, 128,
       "max_tokens_per_key must not exceed max_token_entries_per_master",
       Reason::kTokensPerKeyAboveEntries},
      {"no permissions first", 0, 0, 0, 0, "max_permissions must be positive",
       Reason::kMaxPermissionsZero},
      {"no keys", 1, 0, 0, 0, "max_keys_per_master must be positive",
       Reason::kMaxKeysPerMasterZero},
      {"no tokens", 1, 1, 0, 0, "max_tokens_per_key must be positive",
       Reason::kMaxTokensPerKeyZero},
      {"no entries", 1, 1, 1, 0, "max_token_entries_per_master must be positive",
       Reason::kMaxTokenEntriesPerMasterZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::Params p;
    p.MaxPermissions = c.perms;
    p.MaxKeysPerMaster = c.keys;
    p.MaxTokensPerKey = c.tokens;
    p.MaxTokenEntriesPerMaster = c.entries;
    auto s = Validate(p);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not read on
      // a successful result.
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), c.error);
      // The kind is checked beside the text, so callers can tell the reasons apart without
      // matching strings.
      EXPECT_TRUE(s.error().Is(KindOf(c.reason)));
    }
  }
}

// A negative fee could never be charged (no coin holds it), so every message that charges it
// would fail: the parameter check refuses it instead.
TEST(AgentParamsTest, ValidateRefusesNegativeServiceFees) {
  struct Case {
    std::string name;
    int64_t register_fee, revoke_fee, update_fee;
    bool ok;
  };
  // The negative value sits in each of the three fields in turn. The row 1, -1, 1 sums to 1, so a
  // check on the total would let it pass; every fee has to be judged by itself.
  const std::vector<Case> cases = {
      {"all zero", 0, 0, 0, true},
      {"positive", 5, 0, 7, true},
      {"negative register", -1, 0, 0, false},
      {"negative revoke", 1, -1, 1, false},
      {"negative update", 1, 0, -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the defaults keeps the four limits valid, so the fees alone decide the
    // outcome.
    v1::Params p = DefaultParams();
    p.ServiceFees.Register = core::BigInt(c.register_fee);
    p.ServiceFees.Revoke = core::BigInt(c.revoke_fee);
    p.ServiceFees.Update = core::BigInt(c.update_fee);
    auto s = Validate(p);
    if (c.ok) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), "service fees must not be negative");
      EXPECT_TRUE(s.error().Is(KindOf(Reason::kNegativeServiceFee)));
    }
  }
  // Absent fees are zero fees.
  v1::Params absent = DefaultParams();
  absent.ServiceFees = v1::ServiceFees();
  EXPECT_TRUE(Validate(absent).has_value());
}

TEST(AgentErrorsTest, TableAndRegistration) {
  // Rows stand in registration order, because the loop below compares them with the registry by
  // position. A new error needs its row in the same place.
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {1200, "invalid signer"},
      {1201, "invalid request"},
      {1202, "agent key not found"},
      {1203, "agent key is not active"},
      {1204, "agent key expired"},
      {1205, "agent key lacks permission"},
      {1206, "agent key limit exceeded"},
      {1207, "too many agent keys for account"},
      {1208, "invalid client signature"},
      {1209, "invalid request nonce"},
      {1210, "agent allowance not found"},
      {1211, "no spend rule registered for this message type"},
      {1212, "token is not whitelisted for this agent key"},
      {1213, "agent key token limit exceeded"},
      {1214, "token transfer failed"},
      {1215, "spend rule is owned by another module"},
      {1216, "spend rule registry is sealed"},
  };
  chain::ErrorRegistry registry;
  ASSERT_TRUE(RegisterErrors(registry).has_value());
  ASSERT_EQ(registry.All().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].second);
    const chain::RegisteredError& e = registry.All()[i];
    EXPECT_EQ(e.Codespace(), "agentkey");
    EXPECT_EQ(e.Code(), want[i].first);
    EXPECT_EQ(e.Description(), want[i].second);
    EXPECT_EQ(e.GrpcCode(), 2u);
    // Wrapping puts the detail in front of the table text, so code 1200 gives "detail: invalid
    // signer". The wrapped error must still match its registered entry through Is.
    core::Error w = WrapAgentKeyError(want[i].first, "detail");
    EXPECT_EQ(w.Text(), "detail: " + want[i].second);
    EXPECT_TRUE(e.Is(w));
  }
  // A second registration in the same registry is an error and is not ignored. It stops at the
  // first duplicate, which is code 1200 because that row comes first.
  auto again = RegisterErrors(registry);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(),
            "error with code 1200 is already registered in codespace \"agentkey\": \"invalid "
            "signer\"");
}

TEST(AgentCodecTest, AminoNamesAndInterfaces) {
  // The order matters twice: Entries() is compared as a list, and the first eight rows serve again
  // below as the expected messages. The authorization has to stay last for that to hold.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"zelk.agentkey.v1.MsgRegisterAgentKey", "ostrel/agentkey/RegisterAgentKey"},
      {"zelk.agentkey.v1.MsgRevokeAgentKey", "ostrel/agentkey/RevokeAgentKey"},
      {"zelk.agentkey.v1.MsgUpdateAgentKey", "ostrel/agentkey/UpdateAgentKey"},
      {"zelk.agentkey.v1.MsgRegisterEncryptionKey", "ostrel/agentkey/RegisterEncryptionKey"},
      {"zelk.agentkey.v1.MsgSetTokenPolicy", "ostrel/agentkey/SetTokenPolicy"},
      {"zelk.agentkey.v1.MsgRemoveTokenPolicy", "ostrel/agentkey/RemoveTokenPolicy"},
      {"zelk.agentkey.v1.MsgSetTokenMode", "ostrel/agentkey/SetTokenMode"},
      {"zelk.agentkey.v1.MsgTransferToken", "ostrel/agentkey/TransferToken"},
      {"zelk.agentkey.v1.ZelkSpendAuthorization", "ostrel/agentkey/ZelkSpendAuthorization"},
  };
  chain::LegacyAmino amino;
  ASSERT_TRUE(RegisterLegacyAminoCodec(amino).has_value());
  EXPECT_EQ(amino.Entries(), want);

  chain::InterfaceRegistry reg;
  ASSERT_TRUE(RegisterInterfaces(reg).has_value());
  EXPECT_EQ(reg.ListImplementations("cosmos.authz.v1beta1.Authorization"),
            std::vector<std::string>{"/zelk.agentkey.v1.ZelkSpendAuthorization"});
  auto msgs = reg.ListImplementations(chain::kMsgInterface);
  ASSERT_EQ(msgs.size(), 8u);
  // A type URL is the full name with a leading slash. The ninth row is left out because it is
  // listed under the authorization interface and not as a message.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(msgs[i], "/" + want[i].first);
  EXPECT_TRUE(reg.IsImplementation(chain::kMsgResponseInterface,
                                   "/zelk.agentkey.v1.MsgTransferTokenResponse"));
  auto made = reg.ResolveFor(chain::kMsgInterface, "/zelk.agentkey.v1.MsgSetTokenMode");
  ASSERT_TRUE(made.has_value());
  // FullName() carries no leading slash, unlike the type URL that the message was resolved from.
  EXPECT_EQ((*made)->FullName(), "zelk.agentkey.v1.MsgSetTokenMode");
}

}  // namespace
}  // namespace zelk::agentkey
