// The claim as the storage precompile receives it from the EVM: the miner program sends the
// bare selector of claimMiningRewards() (0x9a983025, the first bytes of its Keccak-256 as the
// ethers oracle's keccak gives it), and the answer is (claimed, claimable) in ABI words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/money/economics/mining_claim_call.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"

namespace zelk::storage::keeper::econtest {
namespace {

TEST(MiningClaimCallTest, OnlyTheBareSelectorIsAClaim) {
  struct Case {
    std::string hex;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"9a983025", ""},
      {"", "storage precompile: call data of 0 bytes has no method selector"},
      {"9a9830", "storage precompile: call data of 3 bytes has no method selector"},
      {"a9059cbb", "storage precompile: unknown method a9059cbb"},
      {"9a98302500", "storage precompile: claimMiningRewards takes no arguments, got 1 bytes"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.hex);
    const core::Bytes input = *core::HexDecode(tc.hex);
    auto parsed = ParseClaimMiningRewardsCall(input);
    if (tc.error.empty()) {
      EXPECT_TRUE(parsed.has_value());
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().Text(), tc.error);
    }
  }
}

TEST(MiningClaimCallTest, TheCallPaysTheCallerAndAnswersInAbiWords) {
  EconomicsChain chain;
  chain.StoreParams(DefaultParams());
  chain.InitVesting(0);
  chain.FundModule("storagev2", 600);
  const Address miner = Acct(0x4E);
  const int64_t day = 19'000;
  {
    chain::Context c = chain.Ctx(day * 86'400);
    ASSERT_TRUE(accrueMiningReward(chain.K(), c, miner, 600).has_value());
  }
  chain::Context c = chain.Ctx((day + 20) * 86'400);  // 20 of 60 days: 200 vested
  auto answer = RunClaimMiningRewardsCall(chain.K(), c, miner,
                                          core::Bytes(kClaimMiningRewardsSelector.begin(),
                                                      kClaimMiningRewardsSelector.end()));
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(core::HexEncode(*answer), std::string(62, '0') + "c8" + std::string(64, '0'));
  EXPECT_EQ(chain.Balance(miner), 200);
  auto refused = RunClaimMiningRewardsCall(chain.K(), c, miner, core::Bytes{0x9a, 0x98});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(chain.Balance(miner), 200);
}

// A claim whose transfer fails leaves the buckets and the liability as they were, on the very
// context the call was given.
TEST(MiningClaimCallTest, AFailedTransferLeavesNoWritesOnTheCallersContext) {
  EconomicsChain chain;
  chain.StoreParams(DefaultParams());
  chain.InitVesting(0);
  const Address miner = Acct(0x4F);
  const int64_t day = 19'000;
  {
    chain::Context c = chain.Ctx(day * 86'400);
    ASSERT_TRUE(accrueMiningReward(chain.K(), c, miner, 600).has_value());
  }
  chain::Context c = chain.Ctx((day + 60) * 86'400);  // all vested, but no coins to pay it
  auto refused = RunClaimMiningRewardsCall(
      chain.K(), c, miner,
      core::Bytes(kClaimMiningRewardsSelector.begin(), kClaimMiningRewardsSelector.end()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(*RequireVestingLiability(chain.K(), c), 600);
  EXPECT_TRUE(chain.KeysUnder(prefix::kVestingPrune).empty());
  auto view = MiningRewardsView(chain.K(), c, miner);
  EXPECT_EQ(view->TotalReleased, 0);
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
