// Token policies, token modes and ERC-20 transfers through the routers: a master's transfer,
// an agent key's transfers held to its policy, and the handlers' refusals.
#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "x/agentkey/keeper/tests/test_chain.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey::testing {
namespace {

// Drives ERC-20 transfers on a fake token contract, first by the master directly and then by an
// agent key through MsgExec. The fixture deploys the token, gives the master 10000 units and
// registers the key, in that order, before each test. Token amounts are judged by the key's token
// mode and its policy for that token, while the native allowance only has to be usable. Tests tell
// a transfer that happened from one that was refused by the shop's token balance and by the
// result's code and log.
class TokenScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain_.Start().has_value());
    chain_.Fund(master_, 1'000'000'000'000'000'000);
    token_.fill(0x77);
    token_text_ = eth::LowerHex(token_);
    // These writes go straight into the committed state, outside any transaction, so the block run
    // below already sees the contract and the balance.
    chain::Context ctx = chain_.Ctx();
    ASSERT_TRUE(chain_.evm.DeployToken(ctx, token_, core::AsBytes("erc20")).has_value());
    ASSERT_TRUE(chain_.evm.SetTokenBalance(ctx, token_, master_, chain::Int(10'000)).has_value());
    // The limits 100 and 50 count aost. Token transfers below go well past them without being
    // refused, as the two budgets are separate.
    chain::TxResult r = chain_.RunOne(kGenesisTime + 10, Registration(master_, key_, {"transfer_funds"}, 100, 50));
    ASSERT_TRUE(r.Ok()) << r.log;
  }

  // From is the master even when the key sends it: the key acts under the master's grant, and the
  // tokens are the master's.
  v1::MsgTransferToken Transfer(int64_t amount) {
    v1::MsgTransferToken m;
    m.From = Bech32(master_);
    m.Token = token_text_;
    m.To = eth::LowerHex(shop_);
    m.Amount = std::to_string(amount);
    return m;
  }
  // For either limit -1 means unlimited; a lower number is refused by the handler.
  v1::MsgSetTokenPolicy Policy(int64_t per_action, int64_t daily) {
    v1::MsgSetTokenPolicy m;
    m.Master = Bech32(master_);
    m.AgentAddress = key_.address;
    m.Token = token_text_;
    m.PerActionLimit = core::BigInt(per_action);
    m.DailyLimit = core::BigInt(daily);
    return m;
  }
  chain::Int Held(const chain::AccAddress& who) {
    chain::Context ctx = chain_.Ctx();
    return *chain_.evm.TokenBalance(ctx, token_, who);
  }

  TestChain chain_;
  chain::AccAddress master_ = Account(0x11);
  chain::AccAddress shop_ = Account(0x22);
  TestKey key_ = MakeKey(0x08);
  chain::EvmAddress token_{};
  std::string token_text_;
};

TEST_F(TokenScenarioTest, MasterTransfersWithoutLimits) {
  // The master signs this itself, so no policy is needed and the key's limits play no part.
  chain::TxResult r = chain_.RunOne(kGenesisTime + 20, Transfer(5'000));
  ASSERT_TRUE(r.Ok()) << r.log;
  EXPECT_EQ(Held(shop_), chain::Int(5'000));
  auto it = std::find_if(r.events.begin(), r.events.end(), [](const chain::Event& e) {
    return e.type == "ostrel.agentkey.token_transfer";
  });
  ASSERT_NE(it, r.events.end());
  const chain::Event& e = *it;
  EXPECT_EQ(e.attributes.at(2).value, eth::LowerHex(shop_));
  EXPECT_EQ(e.attributes.at(3).value, "5000");
}

TEST_F(TokenScenarioTest, AgentTransfersAreHeldToThePolicy) {
  // Without a policy the token is not whitelisted.
  chain::TxResult none = chain_.Exec(kGenesisTime + 20, key_, {Pack(Transfer(10))});
  // The key has no policy yet and is not in TOKEN_MODE_ALL, so even 10 units are refused.
  ASSERT_FALSE(none.Ok());
  EXPECT_EQ(none.code, kErrTokenNotWhitelisted);
  EXPECT_NE(none.log.find(token_text_ + " is not whitelisted"), std::string::npos) << none.log;

  ASSERT_TRUE(chain_.RunOne(kGenesisTime + 30, Policy(100, 150)).Ok());
  struct Step {
    int64_t amount;
    std::string error;  // empty: passes
  };
  // With 100 per action and 150 a day: 100 passes; 60 fits one action but 100 + 60 = 160 is over
  // the day; 50 fills the day to exactly 150, because the refused 60 was not counted. 101 would
  // break both limits and reports the per-action one, which is tested first.
  const std::vector<Step> steps = {
      {100, ""}, {60, "daily limit exceeded"}, {50, ""}, {101, "per-action limit exceeded"}};
  // Each block is one second later, which keeps every step before the midnight at 1700006400 and
  // so in one daily window.
  int64_t t = kGenesisTime + 40;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.amount);
    chain::TxResult r = chain_.Exec(t++, key_, {Pack(Transfer(s.amount))});
    if (s.error.empty()) {
      EXPECT_TRUE(r.Ok()) << r.log;
    } else {
      ASSERT_FALSE(r.Ok());
      EXPECT_EQ(r.code, kErrTokenLimitExceeded);
      EXPECT_NE(r.log.find(s.error), std::string::npos) << r.log;
    }
  }
  // Only 100 and 50 arrived.
  EXPECT_EQ(Held(shop_), chain::Int(150));

  // Replacing the policy keeps its usage: a daily limit below it is refused.
  chain::TxResult lower = chain_.RunOne(t++, Policy(100, 149));
  ASSERT_FALSE(lower.Ok());
  EXPECT_NE(lower.log.find("daily_limit below used_today"), std::string::npos) << lower.log;
  ASSERT_TRUE(chain_.RunOne(t++, Policy(100, -1)).Ok());

  // The native allowance is looked at, not charged.
  v1::QueryAllowanceRequest areq;
  areq.AgentAddress = key_.address;
  v1::QueryAllowanceResponse aresp;
  ASSERT_EQ(chain_.Query("Allowance", areq, &aresp).code, chain::kGrpcOk);
  // The 150 token units spent by the key leave the aost usage at 0.
  EXPECT_EQ(*aresp.Allowance.TotalUsed, core::BigInt(0));

  // In TOKEN_MODE_ALL no policy applies; the stored one stays.
  v1::MsgSetTokenMode mode;
  mode.Master = Bech32(master_);
  mode.AgentAddress = key_.address;
  mode.Mode = v1::TokenMode::TOKEN_MODE_ALL;
  ASSERT_TRUE(chain_.RunOne(t++, mode).Ok());
  // This transfer would fail twice under policies: 1000 is over the per-action 100, and the second
  // token has no policy at all.
  v1::MsgTransferToken other = Transfer(1'000);
  chain::EvmAddress other_token{};
  other_token.fill(0x78);
  {
    // The context is taken here because blocks have run since the start; it reads and writes the
    // state as of the last one.
    chain::Context ctx = chain_.Ctx();
    ASSERT_TRUE(chain_.evm.DeployToken(ctx, other_token, core::AsBytes("erc20")).has_value());
    ASSERT_TRUE(chain_.evm.SetTokenBalance(ctx, other_token, master_, chain::Int(5'000)).has_value());
  }
  other.Token = eth::LowerHex(other_token);
  EXPECT_TRUE(chain_.Exec(t++, key_, {Pack(other)}).Ok());
  v1::QueryTokenPoliciesRequest preq;
  preq.AgentAddress = key_.address;
  v1::QueryTokenPoliciesResponse presp;
  ASSERT_EQ(chain_.Query("TokenPolicies", preq, &presp).code, chain::kGrpcOk);
  EXPECT_EQ(presp.Mode, v1::TokenMode::TOKEN_MODE_ALL);
  ASSERT_EQ(presp.Policies.size(), 1u);
  // Usage is still 150, since a transfer in this mode neither reads nor writes a policy, and the
  // second token gained none.
  EXPECT_EQ(*presp.Policies[0].DailyUsed, core::BigInt(150));

  // Revocation deletes the key's policies.
  v1::MsgRevokeAgentKey revoke;
  revoke.Master = Bech32(master_);
  revoke.AgentAddress = key_.address;
  ASSERT_TRUE(chain_.RunOne(t++, revoke).Ok());
  // The query still answers OK for a revoked key, with an empty list.
  ASSERT_EQ(chain_.Query("TokenPolicies", preq, &presp).code, chain::kGrpcOk);
  EXPECT_TRUE(presp.Policies.empty());
}

TEST_F(TokenScenarioTest, TransferRefusals) {
  chain::EvmAddress empty{};
  empty.fill(0x55);
  struct Case {
    std::string name;
    std::function<void(v1::MsgTransferToken&)> edit;
    std::function<void()> arrange;
    std::string error;
    uint32_t code;
  };
  // The rows run in order on one chain, and what arrange sets stays set. The second row makes the
  // token return 32 zero bytes, the ABI form of false, and the third must clear that again so that
  // its 20000 against a balance of 10000 reaches the token's own error.
  const std::vector<Case> cases = {
      {"not a contract", [&](v1::MsgTransferToken& m) { m.Token = eth::LowerHex(empty); }, [] {},
       eth::ChecksumHex(empty) + " is not a contract", kErrTokenTransferFailed},
      {"token returned false", [](v1::MsgTransferToken&) {},
       [&] { chain_.evm.SetTransferReturn(core::Bytes(32, 0)); }, "token returned false",
       kErrTokenTransferFailed},
      {"reverted", [](v1::MsgTransferToken& m) { m.Amount = "20000"; },
       [&] { chain_.evm.SetTransferReturn({}); }, "ERC20: transfer amount exceeds balance",
       kErrTokenTransferFailed},
      {"zero recipient", [](v1::MsgTransferToken& m) { m.To = "0x" + std::string(40, '0'); }, [] {},
       "recipient must not be the zero address", kErrInvalidRequest},
      {"bad from", [](v1::MsgTransferToken& m) { m.From = "cosmos1nope"; }, [] {}, "",
       0},  // refused by the framework's signer check
  };
  int64_t t = kGenesisTime + 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    v1::MsgTransferToken m = Transfer(10);
    c.edit(m);
    chain::TxResult r = chain_.RunOne(t++, m);
    ASSERT_FALSE(r.Ok());
    // Code 0 marks a row where only the failure itself is checked, not its code or text.
    if (c.code != 0) {
      EXPECT_EQ(r.code, c.code);
      EXPECT_NE(r.log.find(c.error), std::string::npos) << r.log;
    }
  }
  // None of the refused transfers moved a token, including the one where the token itself answered
  // false.
  EXPECT_EQ(Held(shop_), chain::Int(0));
  // A token that returns nothing succeeds.
  chain_.evm.SetTransferReturn({});
  EXPECT_TRUE(chain_.RunOne(t++, Transfer(10)).Ok());
  EXPECT_EQ(Held(shop_), chain::Int(10));
}

TEST_F(TokenScenarioTest, PolicyAndModeHandlers) {
  struct Case {
    std::string name;
    zelk::wkt::Any msg;
    std::string error;
  };
  v1::MsgSetTokenMode bad_mode;
  bad_mode.Master = Bech32(master_);
  bad_mode.AgentAddress = key_.address;
  // The cast forces a number that the module does not know as a mode; the handler has to refuse it
  // by value.
  bad_mode.Mode = static_cast<v1::TokenMode>(2);
  v1::MsgSetTokenPolicy below = Policy(-2, 1);
  v1::MsgSetTokenPolicy stranger = Policy(1, 1);
  // The message is well formed and signed by 0x33, but the key was registered by 0x11, so only
  // ownership is at fault.
  stranger.Master = Bech32(Account(0x33));
  // No policy was ever set here. Removing it succeeds and changes nothing, so the call can be
  // repeated without an error.
  v1::MsgRemoveTokenPolicy remove_none;
  remove_none.Master = Bech32(master_);
  remove_none.AgentAddress = key_.address;
  remove_none.Token = token_text_;
  const std::vector<Case> cases = {
      {"unknown mode", Pack(bad_mode), "unknown token mode 2: invalid request"},
      {"below -1", Pack(below), "-1 is the only negative limit (unlimited)"},
      {"another master", Pack(stranger), "invalid signer"},
      {"remove nothing", Pack(remove_none), ""},
  };
  int64_t t = kGenesisTime + 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::TxResult r = chain_.Run(t++, {c.msg});
    if (c.error.empty()) {
      ASSERT_TRUE(r.Ok()) << r.log;
      // Events of other types may appear in the result; it is the module's own, with the ostrel
      // prefix, that must be absent when nothing was removed.
      for (const chain::Event& e : r.events) EXPECT_FALSE(e.type.starts_with("ostrel."));
    } else {
      ASSERT_FALSE(r.Ok());
      EXPECT_NE(r.log.find(c.error), std::string::npos) << r.log;
    }
  }
}

}  // namespace
}  // namespace zelk::agentkey::testing
