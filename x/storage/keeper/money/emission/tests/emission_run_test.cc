// A simulated run over several epochs: genesis funds the emission pools, every block releases
// its share and keeps the epoch clock, each closed epoch is distributed over three miners by
// weight, and the miners claim what has vested; the solvency check balances after every block
// and every claim (a mismatch fails the block).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/money/economics/tokens_released.h"
#include "x/storage/keeper/money/emission/tests/emission_chain.h"

namespace zelk::storage::keeper::econtest {
namespace {

core::BigInt SumOf(const std::vector<chain::Event>& events, std::string_view key) {
  core::BigInt sum(0);
  for (const chain::Event& e : events) sum += core::BigInt(Attr(e, key));
  return sum;
}

TEST(EmissionRunTest, SeveralEpochsReleaseDistributeByWeightAndLetMinersClaim) {
  EmissionChain chain;
  Params p = DefaultParams();
  p.EpochIntervalSeconds = 7'200;
  p.MiningRewardVestingDays = 2;
  p.RewardCapacityBytesPerOst = 0;
  p.EmissionFullBytes = 1'000'000;  // the miners' 7,000,000 bytes fill the capacity gate
  p.SolvencyHaltOnMismatch = true;
  // Year 0 budgets a quarter of each pool: 4 × 31,536,000 × 2000 / 5 gives 2000 per block.
  const core::BigInt pool = core::BigInt(4) * core::BigInt(31'536'000) * core::BigInt(400);
  chain.Genesis(p, pool, pool, pool, pool);
  const uint64_t sizes[] = {1'000'000, 2'000'000, 4'000'000};
  for (uint32_t id = 1; id <= 3; ++id) chain.PutMiner(chain.ActiveMiner(id, sizes[id - 1]));

  const int64_t start = 20'000 * int64_t{86'400};  // midnight, so days turn every 24 blocks
  int closed = 0;
  std::map<uint32_t, core::BigInt> claimed;
  for (int block = 0; block < 24 * 6; ++block) {
    SCOPED_TRACE(block);
    const int64_t at = start + int64_t{block} * 3'600;
    auto r = chain.Block(at, 1'000 + block);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    if (r->Closed) ++closed;
    if (block % 12 == 11) {
      for (uint32_t id = 1; id <= 3; ++id) {
        chain::Context c = chain.Ctx(at, 1'000 + block);
        auto claim = ClaimMiningRewards(chain.K(), c, EmissionChain::MinerAddress(id));
        ASSERT_TRUE(claim.has_value()) << claim.error().Text();
        claimed[id] += claim->Claimed;
        ASSERT_TRUE(CheckSolvency(chain.K(), c).has_value());
      }
    }
  }
  // Generation finishes at once, so an epoch closes at every second hourly block: 144 blocks
  // give about 72 closes.
  EXPECT_GE(closed, 70);

  // Every closed epoch paid its budget out in full to the three weighted miners.
  const auto sealed = chain.EventsOf("ostrel.storage_epoch_distribution");
  ASSERT_EQ(static_cast<int>(sealed.size()), closed);
  EXPECT_EQ(SumOf(sealed, "budget_wei"), SumOf(sealed, "distributed_wei"));
  const auto rewards = chain.EventsOf("ostrel.storage_mining_reward");
  EXPECT_EQ(SumOf(rewards, "amount_wei"), SumOf(sealed, "distributed_wei"));
  EXPECT_GT(SumOf(rewards, "amount_wei"), 0);

  // By weight: the same proof record and no announcement give every miner the multiplier
  // 11,000, so shares go 1 : 2 : 4 (the last row of each epoch takes the rounding).
  std::map<std::string, core::BigInt> earned;
  for (const chain::Event& e : rewards) earned[Attr(e, "miner_id")] += core::BigInt(Attr(e, "amount_wei"));
  EXPECT_LE(earned["1"] * core::BigInt(2), earned["2"]);
  EXPECT_LE(earned["2"] * core::BigInt(2), earned["3"]);
  EXPECT_GE(earned["1"] * core::BigInt(2) + core::BigInt(closed), earned["2"]);

  // Claims paid what had vested, straight into the miners' accounts.
  const auto claims = chain.EventsOf("ostrel.storage_mining_reward_claimed");
  EXPECT_EQ(claims.size(), 36u);
  core::BigInt claimed_total(0);
  for (uint32_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(chain.Balance(EmissionChain::MinerAddress(id)), claimed[id]);
    EXPECT_GT(claimed[id], 0);
    claimed_total += claimed[id];
  }
  EXPECT_EQ(SumOf(claims, "claimed_wei"), claimed_total);
  EXPECT_LT(claimed_total, SumOf(rewards, "amount_wei"));  // the last days still vest

  // The released counter is the sum of every block's release and every distribution.
  chain::Context c = chain.Ctx(start + 24 * 6 * 3'600);
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), c),
            SumOf(chain.EventsOf("ostrel.storage_release"), "amount_wei") +
                SumOf(sealed, "distributed_wei"));
  EXPECT_EQ(*RequireVestingLiability(chain.K(), c),
            SumOf(rewards, "amount_wei") - claimed_total);
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_solvency_mismatch").empty());
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_vesting_liability_clamped").empty());
  // A bucket paid out in full is pruned 7 days after it vested: none within these six days.
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_vesting_bucket_pruned").empty());
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
