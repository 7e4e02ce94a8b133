// An agent key's life through the block driver and the routers: registration, delegated
// spending within and over its daily and total limits across a UTC midnight, revocation, and
// genesis export and re-import.
#include <gtest/gtest.h>

#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/keeper/tests/send_rule.h"
#include "x/agentkey/keeper/tests/test_chain.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey::testing {
namespace {

// Runs whole transactions against a fresh chain per test and reads the outcome back through
// results, balances and queries. Registration gives the key its grants and allowance, Exec then
// spends the master's coins as the key, and the chain's state carries over from one block to the
// next, so the steps of a test depend on their order and their block times. The constant is the
// first UTC midnight after kGenesisTime, 6400 seconds later, where the first daily window ends.
constexpr int64_t kSpendMidnight = 1700006400;

// A query that fails marks the test as failed but does not stop it; the caller then gets a default
// Allowance.
v1::Allowance AllowanceOf(TestChain& chain, const std::string& agent) {
  v1::QueryAllowanceRequest req;
  req.AgentAddress = agent;
  v1::QueryAllowanceResponse resp;
  chain::QueryAnswer a = chain.Query("Allowance", req, &resp);
  EXPECT_EQ(a.code, chain::kGrpcOk) << (a.error ? a.error->Text() : "");
  return resp.Allowance;
}

class SpendScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSendRule();
    ASSERT_TRUE(chain_.Start().has_value());
    // Funding needs the committed state that Start creates, so it comes second. The amount is ten
    // times the register fee checked below.
    chain_.Fund(master_, 1'000'000'000'000'000'000);
  }
  TestChain chain_;
  chain::AccAddress master_ = Account(0x11);
  chain::AccAddress shop_ = Account(0x22);
  TestKey key_ = MakeKey(0x05);
};

TEST_F(SpendScenarioTest, DailyAndTotalLimitsAcrossMidnightThenRevocation) {
  const chain::Int before = chain_.Balance(master_);
  // The total limit is 100 and the daily limit 60, so the steps below can reach each limit
  // separately.
  chain::TxResult reg = chain_.RunOne(kGenesisTime + 10, Registration(master_, key_, {"transfer_funds"}, 100, 60));
  ASSERT_TRUE(reg.Ok()) << reg.log;
  // The register fee (one token / 10) went to the fee pool, announced before the registration.
  ASSERT_GE(reg.events.size(), 2u);
  const auto fee_event = std::find_if(reg.events.begin(), reg.events.end(), [](const chain::Event& e) {
    return e.type == "ostrel.agentkey.service_fee";
  });
  const auto reg_event = std::find_if(reg.events.begin(), reg.events.end(), [](const chain::Event& e) {
    return e.type == "ostrel.agentkey.register";
  });
  ASSERT_NE(fee_event, reg.events.end());
  ASSERT_NE(reg_event, reg.events.end());
  // find_if gives the first match of each type, so comparing the two offsets checks the order of
  // emission.
  EXPECT_LT(fee_event - reg.events.begin(), reg_event - reg.events.begin());
  EXPECT_EQ(fee_event->attributes.at(1).value, "100000000000000000");
  EXPECT_EQ(reg_event->attributes.at(0).value, key_.address);
  // The whole drop in the master's balance is the fee: registering charges nothing else and moves
  // none of the allowance.
  EXPECT_EQ(*before.Sub(chain_.Balance(master_)), chain::Int(100'000'000'000'000'000));

  v1::Allowance a = AllowanceOf(chain_, key_.address);
  EXPECT_EQ(a.DayResetAt, kSpendMidnight);
  EXPECT_EQ(a.Status, "active");

  // Within both limits.
  chain::TxResult ok = chain_.Exec(kGenesisTime + 20, key_, {Pack(Send(master_, shop_, 50))});
  ASSERT_TRUE(ok.Ok()) << ok.log;
  EXPECT_EQ(chain_.Balance(shop_), chain::Int(50));
  a = AllowanceOf(chain_, key_.address);
  EXPECT_EQ(*a.DailyUsed, core::BigInt(50));
  EXPECT_EQ(*a.TotalUsed, core::BigInt(50));

  // Over the daily limit, also at the window's last second; nothing of it remains.
  for (int64_t t : {kGenesisTime + 30, kSpendMidnight}) {
    SCOPED_TRACE(t);
    chain::TxResult over = chain_.Exec(t, key_, {Pack(Send(master_, shop_, 20))});
    ASSERT_FALSE(over.Ok());
    EXPECT_EQ(over.codespace, "agentkey");
    EXPECT_EQ(over.code, kErrLimitExceeded);
    EXPECT_NE(over.log.find("daily limit exceeded"), std::string::npos) << over.log;
    EXPECT_TRUE(over.events.empty());
    EXPECT_EQ(chain_.Balance(shop_), chain::Int(50));
    // The refused 20 is not counted either; usage stays at the 50 that went through.
    EXPECT_EQ(*AllowanceOf(chain_, key_.address).DailyUsed, core::BigInt(50));
  }

  // One second after midnight a new window opens.
  ok = chain_.Exec(kSpendMidnight + 1, key_, {Pack(Send(master_, shop_, 40))});
  ASSERT_TRUE(ok.Ok()) << ok.log;
  a = AllowanceOf(chain_, key_.address);
  EXPECT_EQ(*a.DailyUsed, core::BigInt(40));
  EXPECT_EQ(*a.TotalUsed, core::BigInt(90));
  EXPECT_EQ(a.DayResetAt, kSpendMidnight + 86'400);

  // Over the total limit.
  chain::TxResult over = chain_.Exec(kSpendMidnight + 2, key_, {Pack(Send(master_, shop_, 11))});
  ASSERT_FALSE(over.Ok());
  EXPECT_NE(over.log.find("total limit exceeded"), std::string::npos) << over.log;
  EXPECT_EQ(over.code, kErrLimitExceeded);

  // Revocation removes the grants and marks the allowance.
  v1::MsgRevokeAgentKey revoke;
  revoke.Master = Bech32(master_);
  revoke.AgentAddress = key_.address;
  chain::TxResult rev = chain_.RunOne(kSpendMidnight + 3, revoke);
  ASSERT_TRUE(rev.Ok()) << rev.log;
  EXPECT_EQ(AllowanceOf(chain_, key_.address).Status, "revoked");
  // An amount of 1 would fit both limits. The refusal comes from the missing grant, which shows
  // that revocation took the authorization away and did not merely change a status.
  chain::TxResult after = chain_.Exec(kSpendMidnight + 4, key_, {Pack(Send(master_, shop_, 1))});
  ASSERT_FALSE(after.Ok());
  EXPECT_NE(after.log.find("authorization not found"), std::string::npos) << after.log;

  // The key's record outlives revocation and can still be queried, with its status changed.
  v1::QueryAgentKeyRequest kreq;
  kreq.Address = key_.address;
  v1::QueryAgentKeyResponse kresp;
  ASSERT_EQ(chain_.Query("AgentKey", kreq, &kresp).code, chain::kGrpcOk);
  EXPECT_EQ(kresp.Key.Status, "revoked");

  // The exported state imports into a new chain and exports again unchanged.
  auto exported = chain_.driver->ExportGenesis();
  ASSERT_TRUE(exported.has_value()) << exported.error().Text();
  // This refers into exported, which must stay alive until the last comparison.
  const proto::Json& mine = (*exported)["agentkey"];
  ASSERT_EQ(mine["keys"].size(), 1u);
  EXPECT_EQ(mine["allowances"][0]["total_used"], "90");
  // Starting a second chain points the shared AllowanceLedger slot at its module, so chain_ must
  // not run delegated spends after this. On destruction each chain clears the slot only if it
  // still holds its own ledger.
  TestChain again;
  ASSERT_TRUE(again.Start(*exported).has_value());
  auto re_exported = again.driver->ExportGenesis();
  ASSERT_TRUE(re_exported.has_value());
  EXPECT_EQ((*re_exported)["agentkey"], mine);
}

TEST_F(SpendScenarioTest, AFailingMessageLeavesNoWritesOrEvents) {
  const chain::Int before = chain_.Balance(master_);
  v1::MsgUpdateAgentKey bad;
  bad.Master = Bech32(master_);
  bad.AgentAddress = key_.address;
  bad.TotalLimit = "ten";
  // The registration comes first and would succeed alone, fee included. The second message fails
  // on its limit text, and the whole transaction must then be undone, not just that message.
  chain::TxResult r = chain_.Run(kGenesisTime + 10,
                                 {Pack(Registration(master_, key_, {"write_data"}, 100, 10)), Pack(bad)});
  ASSERT_FALSE(r.Ok());
  EXPECT_NE(r.log.find("total_limit is not an integer: \"ten\""), std::string::npos) << r.log;
  EXPECT_TRUE(r.events.empty());
  // An equal balance means that the register fee was returned along with the other writes.
  EXPECT_EQ(chain_.Balance(master_), before);
  v1::QueryAgentKeyRequest req;
  req.Address = key_.address;
  EXPECT_NE(chain_.Query<v1::QueryAgentKeyResponse>("AgentKey", req, nullptr).code, chain::kGrpcOk);
  // Reads the committed state directly for grants from master_ to the key; the registration of the
  // failed transaction must have left none.
  auto grants = [&] {
    chain::Context ctx = chain_.Ctx();
    return chain_.authz.GetAuthorizations(ctx, key_.account, master_);
  }();
  ASSERT_TRUE(grants.has_value());
  EXPECT_TRUE(grants->empty());
}

TEST_F(SpendScenarioTest, PausedWriteSurfaceStopsWritesButNotRevocation) {
  chain::TxResult reg = chain_.RunOne(kGenesisTime + 10, Registration(master_, key_, {"transfer_funds"}, 100, 60));
  ASSERT_TRUE(reg.Ok()) << reg.log;
  // The pause starts only after key_ is registered, so there is a live key to spend with and to
  // revoke.
  chain_.pause.SetPaused(txblacklist::kSurfaceAgentKey);

  TestKey other = MakeKey(0x06);
  chain::TxResult refused = chain_.RunOne(kGenesisTime + 20, Registration(master_, other, {}, 0, 0));
  ASSERT_FALSE(refused.Ok());
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_TRUE(refused.error->Is(kErrSurfacePaused));
  // The paused error must keep its own kind, so that callers can tell a pause from a lack of
  // permission.
  EXPECT_FALSE(refused.error->Is(ErrorKindOf(kErrPermissionDenied)));
  EXPECT_NE(refused.log.find("agent key write surface is paused: write surface is paused"),
            std::string::npos)
      << refused.log;
  // The delegated check is a write too.
  chain::TxResult spend = chain_.Exec(kGenesisTime + 30, key_, {Pack(Send(master_, shop_, 1))});
  ASSERT_FALSE(spend.Ok());
  EXPECT_TRUE(spend.error->Is(kErrSurfacePaused));

  // Registering an encryption key is also let through while the surface is paused, like the
  // revocation after it.
  v1::MsgRegisterEncryptionKey enc;
  enc.Master = Bech32(master_);
  enc.EncryptionPublicKey = other.public_hex;
  EXPECT_TRUE(chain_.RunOne(kGenesisTime + 40, enc).Ok());
  v1::MsgRevokeAgentKey revoke;
  revoke.Master = Bech32(master_);
  revoke.AgentAddress = key_.address;
  chain::TxResult rev = chain_.RunOne(kGenesisTime + 50, revoke);
  EXPECT_TRUE(rev.Ok()) << rev.log;
}

}  // namespace
}  // namespace zelk::agentkey::testing
