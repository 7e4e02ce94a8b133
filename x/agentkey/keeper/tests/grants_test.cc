// The grants an agent key holds: its authorizations follow its permissions and expiry, and its
// fee allowance is bounded by what remains of its total limit.
#include <gtest/gtest.h>

#include <functional>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/core/status_macros.h"
#include "proto/cosmos/authz/v1beta1/authz.zpb.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "x/agentkey/keeper/tests/send_rule.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/permissions.h"
#include "x/agentkey/keeper/tests/test_chain.h"

namespace zelk::agentkey::testing {
namespace {

using cosmos::feegrant::v1beta1::BasicAllowance;

class GrantsTest : public ::testing::Test {
 public:
  void SetUp() override {
    RegisterSendRule();
    ASSERT_TRUE(chain_.Start().has_value());
    chain_.Fund(master_, 1'000'000'000'000'000'000);
  }

  void Register(std::vector<std::string> permissions, int64_t total, int64_t expires = 0) {
    v1::MsgRegisterAgentKey m = Registration(master_, key_, std::move(permissions), total, -1);
    m.ExpiresAtUnix = expires;
    chain::TxResult r = chain_.RunOne(kGenesisTime + 10, m);
    ASSERT_TRUE(r.Ok()) << r.log;
  }

  chain::TxResult UpdateTotal(int64_t time, std::string total) {
    v1::MsgUpdateAgentKey u;
    u.Master = Bech32(master_);
    u.AgentAddress = key_.address;
    u.TotalLimit = std::move(total);
    return chain_.RunOne(time, u);
  }

  // The fee allowance from the master to the agent: nothing when none is stored.
  std::optional<BasicAllowance> FeeAllowance() {
    chain::Context ctx = chain_.Ctx();
    auto any = chain_.feegrant.GetAllowance(ctx, master_, key_.account);
    if (!any) return std::nullopt;
    return *chain::UnpackAnyAs<BasicAllowance>(*any);
  }
  // The allowance's spend limit in aost, or "none" without one.
  std::string SpendLimit() {
    auto a = FeeAllowance();
    if (!a) return "absent";
    if (a->SpendLimit.empty()) return "none";
    return a->SpendLimit[0].Amount->str();
  }

  std::vector<std::string> GrantedTypes() {
    chain::Context ctx = chain_.Ctx();
    auto grants = chain_.authz.GetAuthorizations(ctx, key_.account, master_);
    EXPECT_TRUE(grants.has_value());
    std::vector<std::string> urls;
    for (const auto& g : *grants) urls.push_back(*chain::AuthorizationMsgTypeUrl(*g));
    return urls;
  }

  TestChain chain_;
  chain::AccAddress master_ = Account(0x11);
  chain::AccAddress shop_ = Account(0x22);
  TestKey key_ = MakeKey(0x07);
};

TEST_F(GrantsTest, FeeAllowanceFollowsWhatRemainsOfTheTotalLimit) {
  Register({"transfer_funds"}, 100);
  EXPECT_EQ(SpendLimit(), "100");

  // Spending lowers the fee allowance to what remains.
  ASSERT_TRUE(chain_.Exec(kGenesisTime + 20, key_, {Pack(Send(master_, shop_, 60))}).Ok());
  EXPECT_EQ(SpendLimit(), "40");

  // A new total limit installs what remains of it, not the whole of it.
  ASSERT_TRUE(UpdateTotal(kGenesisTime + 30, "80").Ok());
  EXPECT_EQ(SpendLimit(), "20");

  // Nothing left: no fee allowance at all (an empty spend limit would mean unlimited).
  ASSERT_TRUE(UpdateTotal(kGenesisTime + 40, "60").Ok());
  EXPECT_EQ(SpendLimit(), "absent");

  // Raising it again grants what remains; unlimited grants without a spend limit.
  ASSERT_TRUE(UpdateTotal(kGenesisTime + 50, "70").Ok());
  EXPECT_EQ(SpendLimit(), "10");
  ASSERT_TRUE(UpdateTotal(kGenesisTime + 60, "-1").Ok());
  EXPECT_EQ(SpendLimit(), "none");
}

TEST_F(GrantsTest, RegistrationGrantsByLimit) {
  struct Case {
    std::string name;
    int64_t total;
    std::string limit;
  };
  const std::vector<Case> cases = {
      {"positive", 500, "500"}, {"unlimited", -1, "none"}, {"frozen", 0, "absent"}};
  uint8_t seed = 0x30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key_ = MakeKey(seed++);
    Register({"write_data"}, c.total, kGenesisTime + 1000);
    EXPECT_EQ(SpendLimit(), c.limit);
    if (auto a = FeeAllowance()) {
      ASSERT_TRUE(a->Expiration.has_value());
      EXPECT_EQ(a->Expiration->Seconds, kGenesisTime + 1000);
    }
    // write_data grants its six messages, each once.
    EXPECT_EQ(GrantedTypes().size(), 6u);
  }
}

TEST_F(GrantsTest, PermissionUpdateKeepsGrantsTheModuleDidNotMake) {
  Register({"write_data", "write_data:intent_ab"}, 100);
  {
    chain::Context ctx = chain_.Ctx();
    cosmos::authz::v1beta1::GenericAuthorization own;
    own.Msg = "/cosmos.staking.v1beta1.MsgDelegate";
    ASSERT_TRUE(chain_.authz.SaveGrant(ctx, key_.account, master_, own, std::nullopt).has_value());
  }
  ASSERT_EQ(GrantedTypes().size(), 7u);

  v1::MsgUpdateAgentKey u;
  u.Master = Bech32(master_);
  u.AgentAddress = key_.address;
  u.UpdatePermissions = true;
  u.Permissions = {"manage_data", "share_data"};
  chain::TxResult r = chain_.RunOne(kGenesisTime + 20, u);
  ASSERT_TRUE(r.Ok()) << r.log;

  const std::vector<std::string> urls = GrantedTypes();
  EXPECT_EQ(urls.size(), 8u);  // seven manage_data messages and the master's own grant
  EXPECT_NE(std::find(urls.begin(), urls.end(), "/cosmos.staking.v1beta1.MsgDelegate"), urls.end());
  EXPECT_EQ(std::find(urls.begin(), urls.end(), "/zelk.storage.MsgCreateIntent"), urls.end());
  EXPECT_NE(std::find(urls.begin(), urls.end(), "/zelk.storage.MsgRevokeShare"), urls.end());
}

TEST_F(GrantsTest, ExpiryUpdateMovesEveryGrant) {
  Register({"transfer_funds"}, 100, kGenesisTime + 500);
  v1::MsgUpdateAgentKey u;
  u.Master = Bech32(master_);
  u.AgentAddress = key_.address;
  u.ExpiresAtUnix = kGenesisTime + 9000;
  ASSERT_TRUE(chain_.RunOne(kGenesisTime + 20, u).Ok());
  chain::Context ctx = chain_.Ctx();
  for (const std::string& url : GrantedTypes()) {
    SCOPED_TRACE(url);
    auto exp = chain_.authz.GrantExpiration(ctx, key_.account, master_, url);
    ASSERT_TRUE(exp.has_value());
    EXPECT_EQ(*exp, std::optional<int64_t>(kGenesisTime + 9000));
  }
  ASSERT_TRUE(FeeAllowance().has_value());
  EXPECT_EQ(FeeAllowance()->Expiration->Seconds, kGenesisTime + 9000);
}

// The fee allowance stays equal to what remains of the total limit through every change of the
// key's usage: spends lower it, refunds raise it again, a gas advance costs only the fee it
// paid, and fees paid through the allowance itself count towards total_used.
TEST_F(GrantsTest, FeeAllowanceIsWhatRemainsOfTheTotal) {
  Register({"transfer_funds"}, 1000);
  chain_.Fund(key_.account, 100);
  const Keeper& k = chain_.agentkey.keeper();
  std::optional<GasAdvance> advance;
  struct Step {
    std::string name;
    std::function<core::Status(chain::Context&)> run;
    std::string limit, used;
  };
  const std::vector<Step> steps = {
      {"a spend lowers it",
       [&](chain::Context& ctx) { return k.SpendAllowance(ctx, key_.address, chain::Int(300)); },
       "700", "300"},
      {"a refund raises it again",
       [&](chain::Context& ctx) { return k.RefundAllowance(ctx, key_.address, chain::Int(100)); },
       "800", "200"},
      {"fees paid through it are counted at the next spend",
       [&](chain::Context& ctx) -> core::Status {
         RETURN_IF_ERROR(chain_.feegrant.UseGrantedFees(ctx, master_, key_.account,
                                                        *chain::Coins::Of(kDenom, chain::Int(50))));
         return k.SpendAllowance(ctx, key_.address, chain::Int(10));
       },
       "740", "260"},
      {"fees paid through it are counted at a refund too",
       [&](chain::Context& ctx) -> core::Status {
         RETURN_IF_ERROR(chain_.feegrant.UseGrantedFees(ctx, master_, key_.account,
                                                        *chain::Coins::Of(kDenom, chain::Int(40))));
         return k.RefundAllowance(ctx, key_.address, chain::Int(10));
       },
       "710", "290"},
      {"a gas advance is charged whole",
       [&](chain::Context& ctx) -> core::Status {
         ASSIGN_OR_RETURN(advance, k.AdvanceGas(ctx, key_.account, chain::Int(90)));
         if (!advance) return core::Fail("no advance");
         advance->gas_limit = 1000;
         return {};
       },
       "620", "380"},
      {"its settlement leaves only the fee it paid",
       [&](chain::Context& ctx) -> core::Status {
         // The fee handling takes 60 of the 90 advanced; after execution half of it comes back
         // for the 500 of the 1000 gas left unused.
         RETURN_IF_ERROR(chain_.bank.SendCoins(ctx, key_.account, shop_,
                                               *chain::Coins::Of(kDenom, chain::Int(60))));
         ASSIGN_OR_RETURN(GasAdvance settled, k.SettleGas(ctx, *advance));
         RETURN_IF_ERROR(chain_.bank.SendCoins(ctx, shop_, key_.account,
                                               *chain::Coins::Of(kDenom, chain::Int(30))));
         return k.SettleGasRefund(ctx, settled, 500);
       },
       // 60 taken, 30 of it given back for the unused gas: 30 charged.
       "680", "320"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    chain::Context ctx = chain_.Ctx();
    auto st = step.run(ctx);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(SpendLimit(), step.limit);
    auto a = k.GetAllowance(ctx, key_.address);
    ASSERT_TRUE(a.has_value() && a->has_value());
    EXPECT_EQ((*a)->TotalUsed->str(), step.used);
  }
}

// An expiry update moves the grants the module made, and only those: an authorization and a fee
// allowance that the master gave the agent itself keep the expiry it chose.
TEST_F(GrantsTest, ExpiryUpdateLeavesTheMastersOwnGrants) {
  struct Case {
    std::string name;
    int64_t total;  // 0: the module makes no fee allowance; the master makes its own
  };
  const std::vector<Case> cases = {{"module fee allowance", 100}, {"master's own", 0}};
  uint8_t seed = 0x50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key_ = MakeKey(seed++);
    Register({"transfer_funds"}, c.total, kGenesisTime + 500);
    {
      chain::Context ctx = chain_.Ctx();
      cosmos::authz::v1beta1::GenericAuthorization own;
      own.Msg = "/cosmos.staking.v1beta1.MsgDelegate";
      ASSERT_TRUE(
          chain_.authz.SaveGrant(ctx, key_.account, master_, own, kGenesisTime + 700).has_value());
      if (c.total == 0) {
        BasicAllowance basic;
        basic.Expiration.Emplace().Seconds = kGenesisTime + 700;
        ASSERT_TRUE(chain_.feegrant.GrantAllowance(ctx, master_, key_.account,
                                                   *chain::PackAny(basic))
                        .has_value());
      }
    }
    v1::MsgUpdateAgentKey u;
    u.Master = Bech32(master_);
    u.AgentAddress = key_.address;
    u.ExpiresAtUnix = kGenesisTime + 9000;
    chain::TxResult r = chain_.RunOne(kGenesisTime + 20, u);
    ASSERT_TRUE(r.Ok()) << r.log;
    chain::Context ctx = chain_.Ctx();
    for (const std::string& url : GrantedTypes()) {
      SCOPED_TRACE(url);
      const bool own = url == "/cosmos.staking.v1beta1.MsgDelegate";
      auto exp = chain_.authz.GrantExpiration(ctx, key_.account, master_, url);
      ASSERT_TRUE(exp.has_value());
      EXPECT_EQ(*exp, std::optional<int64_t>(own ? kGenesisTime + 700 : kGenesisTime + 9000));
    }
    ASSERT_TRUE(FeeAllowance().has_value());
    EXPECT_EQ(FeeAllowance()->Expiration->Seconds,
              c.total == 0 ? kGenesisTime + 700 : kGenesisTime + 9000);
  }
}

// A grant service that fails while a key is registered or updated fails the message with the
// step's text over "invalid request", and the message leaves nothing behind: the key, its
// authorizations and its fee allowance stay as they were.
TEST_F(GrantsTest, AFailingGrantServiceFailsTheMessageWithItsText) {
  const std::vector<std::string> permissions = {"transfer_funds"};
  const std::string first_type = GrantableMessageTypes(permissions).front();
  struct Case {
    std::string name;
    bool registered;  // the key exists (total limit 100, expiry +500) before the message
    std::string service, operation;
    std::function<chain::TxResult(GrantsTest&)> send;
    std::string want;  // the step's text; the log ends in it, the cause and "invalid request"
  };
  const auto update = [](GrantsTest& t, std::function<void(v1::MsgUpdateAgentKey&)> edit) {
    v1::MsgUpdateAgentKey u;
    u.Master = Bech32(t.master_);
    u.AgentAddress = t.key_.address;
    edit(u);
    return t.chain_.RunOne(kGenesisTime + 30, u);
  };
  const auto register_key = [&](GrantsTest& t) {
    v1::MsgRegisterAgentKey m = Registration(t.master_, t.key_, permissions, 100, -1);
    m.ExpiresAtUnix = kGenesisTime + 500;
    return t.chain_.RunOne(kGenesisTime + 30, m);
  };
  const std::vector<Case> cases = {
      {"registration: an authorization refused", false, "authz", "SaveGrant", register_key,
       "grant " + first_type},
      {"registration: the fee allowance refused and none to read", false, "feegrant",
       "MsgGrantAllowance", register_key, "fee allowance"},
      {"permission update: the grants cannot be listed", true, "authz", "GetAuthorizations",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) {
           u.UpdatePermissions = true;
           u.Permissions = {"write_data"};
         });
       },
       "list agent grants"},
      {"permission update: a grant cannot be deleted", true, "authz", "DeleteGrant",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) {
           u.UpdatePermissions = true;
           u.Permissions = {"write_data"};
         });
       },
       "delete grant " + first_type},
      {"limit update: the fee allowance cannot be read", true, "feegrant", "GetAllowance",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) { u.TotalLimit = "200"; });
       },
       "load fee allowance"},
      {"limit update: the fee allowance cannot be written", true, "feegrant", "UpdateAllowance",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) { u.TotalLimit = "200"; });
       },
       "update fee allowance limit"},
      {"limit update to 0: the fee allowance cannot be revoked", true, "feegrant",
       "MsgRevokeAllowance",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) { u.TotalLimit = "0"; });
       },
       "revoke fee allowance"},
      {"expiry update: the grants cannot be listed", true, "authz", "GetAuthorizations",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) { u.ExpiresAtUnix = kGenesisTime + 900; });
       },
       "list agent grants"},
      {"expiry update: a grant cannot be saved again", true, "authz", "SaveGrant",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) { u.ExpiresAtUnix = kGenesisTime + 900; });
       },
       "extend grant " + first_type},
      {"expiry update: the fee allowance cannot be written", true, "feegrant", "UpdateAllowance",
       [&](GrantsTest& t) {
         return update(t, [](v1::MsgUpdateAgentKey& u) { u.ExpiresAtUnix = kGenesisTime + 900; });
       },
       "extend fee allowance"},
  };
  uint8_t seed = 0x60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key_ = MakeKey(seed++);
    if (c.registered) Register(permissions, 100, kGenesisTime + 500);
    chain::Context ctx = chain_.Ctx();
    const auto key_before = chain_.agentkey.keeper().FindKey(ctx, key_.address);
    const std::vector<std::string> grants_before = GrantedTypes();
    const std::string limit_before = SpendLimit();
    chain::fakes::FailureSwitch& failures =
        c.service == "authz" ? chain_.authz.Failures() : chain_.feegrant.Failures();
    failures.FailOn(c.operation, core::Error::New("service down"));
    chain::TxResult r = c.send(*this);
    failures.ClearAll();
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.code, kErrInvalidRequest) << r.log;
    EXPECT_TRUE(r.log.ends_with(c.want + ": service down: invalid request")) << r.log;
    chain::Context after = chain_.Ctx();
    const auto key_after = chain_.agentkey.keeper().FindKey(after, key_.address);
    ASSERT_TRUE(key_before.has_value() && key_after.has_value());
    EXPECT_EQ(*key_before, *key_after);
    EXPECT_EQ(GrantedTypes(), grants_before);
    EXPECT_EQ(SpendLimit(), limit_before);
  }
}

// When the fee-grant service refuses the new allowance because the master gave the agent one
// already, a basic one is overwritten with the key's limit and expiry and the registration
// succeeds; an allowance of another kind is left as it is; a failure to overwrite fails it.
TEST_F(GrantsTest, ARefusedFeeGrantFallsBackToTheAllowanceThereIs) {
  struct Case {
    std::string name;
    bool basic;        // the master's own allowance is a basic one
    bool update_fails;
    std::string limit;  // the allowance's spend limit afterwards ("" : the registration fails)
  };
  const std::vector<Case> cases = {
      {"a basic allowance takes the key's limit and expiry", true, false, "100"},
      {"an allowance of another kind stays", false, false, "unchanged"},
      {"a basic allowance that cannot be written fails the registration", true, true, ""},
  };
  uint8_t seed = 0x70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key_ = MakeKey(seed++);
    zelk::wkt::Any own;
    if (c.basic) {
      BasicAllowance basic;
      basic.SpendLimit.push_back(chain::CoinToProto(chain::Coin{std::string(kDenom), chain::Int(7)}));
      own = *chain::PackAny(basic);
    } else {
      // An allowance the module does not know the kind of.
      own.TypeUrl = "/cosmos.feegrant.v1beta1.PeriodicAllowance";
      own.Value = {0x0A, 0x00};
    }
    {
      chain::Context ctx = chain_.Ctx();
      ASSERT_TRUE(chain_.feegrant.GrantAllowance(ctx, master_, key_.account, own));
    }
    if (c.update_fails) {
      chain_.feegrant.Failures().FailOn("UpdateAllowance", core::Error::New("service down"));
    }
    v1::MsgRegisterAgentKey m = Registration(master_, key_, {"transfer_funds"}, 100, -1);
    m.ExpiresAtUnix = kGenesisTime + 800;
    chain::TxResult r = chain_.RunOne(kGenesisTime + 40, m);
    chain_.feegrant.Failures().ClearAll();
    chain::Context ctx = chain_.Ctx();
    auto stored = chain_.feegrant.GetAllowance(ctx, master_, key_.account);
    ASSERT_TRUE(stored.has_value());
    if (c.limit.empty()) {
      EXPECT_FALSE(r.Ok());
      EXPECT_TRUE(r.log.ends_with("update existing fee allowance: service down: invalid request"))
          << r.log;
      EXPECT_EQ(*stored, own);
      auto key = chain_.agentkey.keeper().FindKey(ctx, key_.address);
      ASSERT_TRUE(key.has_value());
      EXPECT_FALSE(key->has_value());
      continue;
    }
    ASSERT_TRUE(r.Ok()) << r.log;
    if (c.limit == "unchanged") {
      EXPECT_EQ(*stored, own);
      continue;
    }
    EXPECT_EQ(SpendLimit(), c.limit);
    ASSERT_TRUE(FeeAllowance()->Expiration.has_value());
    EXPECT_EQ(FeeAllowance()->Expiration->Seconds, kGenesisTime + 800);
  }
}

// A keeper without the authorization service, the fee-grant service or the message router: the
// grant steps that need one do nothing and succeed.
TEST_F(GrantsTest, WithoutTheGrantServicesTheGrantStepsDoNothing) {
  Register({"transfer_funds"}, 100, kGenesisTime + 500);
  chain::Context ctx = chain_.Ctx();
  // What the full chain granted goes, so that whatever appears comes from the bare keeper.
  for (const std::string& url : GrantedTypes()) {
    ASSERT_TRUE(chain_.authz.DeleteGrant(ctx, key_.account, master_, url));
  }
  ASSERT_TRUE(chain_.feegrant.RevokeAllowance(ctx, master_, key_.account));
  auto found = chain_.agentkey.keeper().FindKey(ctx, key_.address);
  ASSERT_TRUE(found.has_value() && found->has_value());
  v1::AgentKey key = **found;
  const Keeper bare(KeeperServices{.accounts = &chain_.accounts,
                                   .bank = &chain_.bank,
                                   .authz = nullptr,
                                   .fee_grant = nullptr,
                                   .router = nullptr,
                                   .evm = nullptr,
                                   .authority = "cosmos1authority",
                                   .fee_denom = std::string(kDenom),
                                   .surface_pause = nullptr});
  struct Step {
    std::string name;
    std::function<core::Status()> run;
  };
  const std::vector<Step> steps = {
      {"registration's grants", [&] { return bare.installAgentGrants(ctx, master_, key); }},
      {"a permission update", [&] { return bare.reinstallAgentGrants(ctx, master_, key); }},
      {"a limit update", [&] { return bare.syncFeeGrantLimit(ctx, key); }},
      {"an expiry update",
       [&] {
         key.ExpiresAtUnix = kGenesisTime + 900;
         return bare.syncGrantExpiry(ctx, key);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto s = step.run();
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_TRUE(GrantedTypes().empty());
    EXPECT_EQ(SpendLimit(), "absent");
  }
}

}  // namespace
}  // namespace zelk::agentkey::testing
