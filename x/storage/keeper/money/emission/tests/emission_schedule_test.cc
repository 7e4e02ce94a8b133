// Emission decay ceilings, the capacity ramp's gates, the reward weight of one miner, the
// vesting of a mining reward bucket with its claims, and the tokens-released counter, over the
// framework's bank fake. Expected figures are worked out by hand in the comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/keeper/money/economics/tokens_released.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/money/emission/emission_decay.h"
#include "x/storage/keeper/money/emission/emission_ramp.h"
#include "x/storage/keeper/money/emission/reward_weight.h"
#include "x/storage/types/records/state_provider.h"

namespace zelk::storage::keeper::econtest {
namespace {

// Checks the arithmetic behind emission and rewards one stage at a time: the ceiling a pool allows
// per block, the gates that reduce it, the weight of a miner, and the vesting and claiming of what
// the miner earned. Most tests set parameters and raw store entries on a fresh chain, pick a block
// time through the context and compare exact integers, so rounding down is part of what is tested.
// The edges are covered as well: zero durations, times before the start, malformed entries and
// overflow. The vesting tests share a fixture holding one accrued bucket.
constexpr int64_t kYear = 31'536'000;

// One OST is 10^18 wei. The product is taken in big integers because ten OST already exceed a
// signed 64-bit number.
core::BigInt Ost(int64_t whole) { return core::BigInt(whole) * core::BigInt("1000000000000000000"); }

// Writes raw bytes past the keeper's own setters, which lets a test store an entry of the wrong
// width or one that belongs to another day.
void Put(EconomicsChain& chain, const core::Bytes& key, const core::Bytes& value) {
  chain::Context c = chain.Ctx();
  auto store = chain.K().store(c);
  ASSERT_TRUE(store.Set(key, value).has_value());
}

struct DecayCase {
  std::string name;
  uint32_t horizon;
  int64_t since_anchor;  // seconds from the anchor to the block
  core::BigInt pool;
  core::BigInt want;     // the storage ceiling of that block
};

TEST(EmissionDecayTest, CeilingsFollowTheYearBudgetsAndTheCap) {
  const std::vector<DecayCase> cases = {
      // A quarter of 4e27 is 1e27; 1e27 × 5 / 31,536,000 = 158548959918822932521.
      {"year 0 budgets a quarter", 20, 0, core::BigInt("4000000000000000000000000000"),
       core::BigInt("158548959918822932521")},
      // Horizon 1: year 0 is terminal and budgets the whole 4e26: 4e26 × 5 / 31,536,000.
      {"horizon 1 budgets everything", 1, 0, core::BigInt("400000000000000000000000000"),
       core::BigInt("63419583967529173008")},
      // 1e30 / 4 × 5 / 31,536,000 is above 1000 OST, so the cap holds.
      {"cap", 20, 0, core::BigInt("1000000000000000000000000000000"), Ost(1000)},
      // Exactly at the cap: 1000 OST × 31,536,000 / 5 × 4 gives a quarter of exactly the cap.
      {"exactly the cap", 20, 0, Ost(1000) * core::BigInt(kYear / 5) * core::BigInt(4), Ost(1000)},
      // Year 19 of 20 is terminal: the whole 4e26 again.
      {"terminal year 19", 20, 19 * kYear, core::BigInt("400000000000000000000000000"),
       core::BigInt("63419583967529173008")},
      // Year 18 is not: a quarter.
      {"year 18", 20, 18 * kYear, core::BigInt("400000000000000000000000000"),
       core::BigInt("15854895991882293252")},
      {"empty pool", 20, 0, core::BigInt(0), core::BigInt(0)},
  };
  for (const DecayCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    EconomicsChain chain;
    Params p = DefaultParams();
    p.EmissionDecayHorizonYears = tc.horizon;
    // The ramp start serves as the decay anchor, so `since_anchor` alone decides which year a
    // block falls in.
    p.EmissionRampStartUnix = kChainTime;  // the anchor
    chain.StoreParams(p);
    chain::Context c = chain.Ctx(kChainTime + tc.since_anchor);
    // Only the storage pool, the first of the four, is filled; its ceiling is the first entry of
    // the result.
    auto ceilings = emissionCeilingsFromPools(chain.K(), c, p, {tc.pool, 0, 0, 0});
    ASSERT_TRUE(ceilings.has_value()) << ceilings.error().Text();
    EXPECT_EQ((*ceilings)[0], tc.want);
    // The anchor stays at the ramp start even when the block lies 19 years later; it does not
    // follow the block time.
    EXPECT_EQ(EmissionDecayAnchor(chain.K(), c), kChainTime);
  }
}

TEST(EmissionDecayTest, TheYearChangesExactlyOneIntervalAfterTheAnchor) {
  // The year is the whole number of intervals since the anchor: one second short of a year still
  // gives 0, the full year gives 1. An anchor later than the block and an interval of zero both
  // give year 0 instead of wrapping round or dividing by zero.
  EXPECT_EQ(emissionYearIndex(1000, 1000 + kYear - 1, kYear), 0u);
  EXPECT_EQ(emissionYearIndex(1000, 1000 + kYear, kYear), 1u);
  EXPECT_EQ(emissionYearIndex(5000, 1000, kYear), 0u);  // an anchor in the future
  EXPECT_EQ(emissionYearIndex(1000, 9'999'999, 0), 0u);
}

TEST(EmissionDecayTest, DisabledDecayArmsNothingAndABadAnchorFailsStrictly) {
  EconomicsChain chain;
  Params p = DefaultParams();
  p.EmissionDecayEnabled = false;
  chain::Context c = chain.Ctx();
  // With decay off the ceiling is 0 despite a full pool, and the call must not store an anchor as
  // a side effect.
  auto off = emissionCeilingsFromPools(chain.K(), c, p, {Ost(1'000'000), 1, 1, 1});
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ((*off)[0], 0);
  EXPECT_TRUE(chain.KeysUnder(prefix::kEmissionDecayAnchor).empty());
  EXPECT_FALSE(emissionTerminalYear(chain.K(), c, p));

  // An anchor is eight bytes wide, so three bytes cannot be read. The strict reader reports this,
  // while the lenient one turns it into 0.
  Put(chain, EmissionDecayAnchorKey(), core::Bytes{1, 2, 3});
  chain::Context c2 = chain.Ctx();
  auto bad = emissionDecayAnchorStrict(chain.K(), c2);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "emission timestamp width 3, want 8");
  EXPECT_EQ(EmissionDecayAnchor(chain.K(), c2), 0);
  // Decay has to be on for the ceilings to read the anchor; they pass the strict error on and do
  // not calculate from 0.
  p.EmissionDecayEnabled = true;
  auto ceilings = emissionCeilingsFromPools(chain.K(), c2, p, {Ost(1), 0, 0, 0});
  ASSERT_FALSE(ceilings.has_value());
  EXPECT_EQ(ceilings.error().Text(), "emission timestamp width 3, want 8");
}

TEST(EmissionRampTest, TheTimeGateRisesFromTheFloor) {
  struct Case {
    int64_t elapsed;
    uint32_t want;
  };
  // 2000 + elapsed × 8000 / 23,328,000.
  for (const Case& tc : std::vector<Case>{{11'664'000, 6000}, {0, 2000}, {-50, 2000},
                                          {23'328'000, 10000}, {23'327'999, 9999}}) {
    SCOPED_TRACE(tc.elapsed);
    EXPECT_EQ(timeGateBps(2000, 23'328'000, tc.elapsed), tc.want);
  }
  // A ramp without length is fully open from the start, with no division by zero.
  EXPECT_EQ(timeGateBps(2000, 0, 0), 10000u);
}

TEST(EmissionRampTest, CapacityTiersStepByQuarters) {
  struct Case {
    uint64_t min;
    uint32_t tier;
  };
  // Tier 0 is kept for no capacity at all. From one byte on the tier is 1 plus the number of full
  // quarters reached, so 249 of 1000 is tier 1, 250 is tier 2 and 1000 or more stays at tier 5.
  for (const Case& tc : std::vector<Case>{{0, 0}, {1, 1}, {249, 1}, {250, 2}, {499, 2},
                                          {500, 3}, {750, 4}, {999, 4}, {1000, 5}, {5000, 5}}) {
    SCOPED_TRACE(tc.min);
    EXPECT_EQ(capacityTier(tc.min, 1000), tc.tier);
  }
}

TEST(EmissionRampTest, TheStorageGateTakesTheSmallerGateAndTheRetrievalGateTheTier) {
  struct Case {
    uint64_t snapshot;
    uint32_t storage_gate;
    core::BigInt retrieval;  // of a 10,000-wei ceiling
  };
  // Full bytes 1000, floor 2000, the ramp half way (time gate 6000).
  const std::vector<Case> cases = {{800, 6000, 8000},  // tier 4 (8000): the time gate rules
                                   {100, 2000, 2000},  // tier 1 (2000)
                                   {0, 2000, 0}};      // no snapshot: floor, no retrieval
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.snapshot);
    EconomicsChain chain;
    Params p = DefaultParams();
    p.EmissionFullBytes = 1000;
    // Half of the 23,328,000 seconds have passed, which puts the time gate at 6000 in all three
    // cases.
    p.EmissionRampStartUnix = kChainTime - 11'664'000;
    chain.StoreParams(p);
    // A zero in the table means that no snapshot is recorded, not that a snapshot of zero is
    // stored.
    if (tc.snapshot != 0) {
      chain::Context c = chain.Ctx();
      ASSERT_TRUE(recordNetworkCapacityDay(chain.K(), c, tc.snapshot, p).has_value());
    }
    chain::Context c = chain.Ctx();
    auto gate = emissionFactorBps(chain.K(), c, kChainTime, p);
    ASSERT_TRUE(gate.has_value());
    EXPECT_EQ(*gate, tc.storage_gate);
    EXPECT_EQ(EffectiveRetrievalRewardPerBlock(chain.K(), c, 10'000, p), tc.retrieval);
    auto storage = EffectiveStorageRewardPerBlock(chain.K(), c, 10'000, p);
    ASSERT_TRUE(storage.has_value());
    // The ceiling is 10,000 wei, so the reward in wei is the same number as the gate in basis
    // points.
    EXPECT_EQ(*storage, core::BigInt(tc.storage_gate));
  }
}

TEST(EmissionRampTest, SnapshotsAreDailyAndPrunedToTheWindow) {
  EconomicsChain chain;
  Params p = DefaultParams();
  chain.StoreParams(p);
  {
    chain::Context c = chain.Ctx();
    // Without the stored-bytes aggregate the daily record must fail; a silent zero would enter the
    // window as a real measurement.
    auto missing = RecordNetworkCapacityDayStrict(chain.K(), c);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Text(),
              "network capacity: maintained stored-bytes aggregate missing or corrupt");
  }
  const uint64_t day100 = 100;
  // Forty older days of 9 bytes each, as eight-byte big-endian numbers. They reach back beyond the
  // window so that pruning has something to remove.
  for (uint64_t d = 60; d <= 99; ++d) {
    Put(chain, CapacityDayKey(d), core::Bytes{0, 0, 0, 0, 0, 0, 0, 9});
  }
  Put(chain, NetworkStoredBytesKey(), core::Bytes{0, 0, 0, 0, 0, 0, 0, 7});
  chain::Context c = chain.Ctx(static_cast<int64_t>(day100 * 86'400 + 5));
  ASSERT_TRUE(RecordNetworkCapacityDayStrict(chain.K(), c).has_value());
  // Days 70 to 100 stay (31 days); 60 to 69 are gone.
  auto store = chain.K().store(c);
  EXPECT_FALSE(*store.Has(CapacityDayKey(69)));
  EXPECT_TRUE(*store.Has(CapacityDayKey(70)));
  EXPECT_EQ(**store.Get(CapacityDayKey(100)), (core::Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
  // The window takes its smallest day, so today's 7 wins over the older days of 9.
  auto least = networkCapacityWindowMinStrict(chain.K(), c, p);
  ASSERT_TRUE(least.has_value());
  EXPECT_EQ(*least, 7u);
  // A second block the same day keeps the first snapshot.
  ASSERT_TRUE(store.Set(NetworkStoredBytesKey(), core::Bytes{0, 0, 0, 0, 0, 0, 0, 1}).has_value());
  ASSERT_TRUE(RecordNetworkCapacityDayStrict(chain.K(), c).has_value());
  EXPECT_EQ(**store.Get(CapacityDayKey(100)), (core::Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
}

TEST(RewardWeightTest, TheWorkedExampleWeighs19460250000) {
  EconomicsChain chain;
  Params p = DefaultParams();  // weights 6000/2500/1500, multipliers 5000..15000, boot 5000
  p.BootSunsetBytes = 100'000'000'000'000;
  // The stake covers more than the stored and bootstrap bytes together, 1,000,000 + 1,000,000, so
  // the cap is enabled below but never applied.
  p.RewardCapacityBytesPerOst = 2'500;  // 1000 whole OST cover 2,500,000 bytes
  Miner m;
  m.MinerID = 5;
  m.Address = Acct(0x55);
  m.Status = kMinerStatusActive;
  m.Endpoint = "https://miner.example.org";
  m.StoredBytes = 1'000'000;
  m.CapacityBytes = 3'000'000;
  m.Stake = Ost(1000);
  // 90 successes out of 100 results give a proof score of 9000.
  m.ProofSuccess = 90;
  m.ProofFailure = 10;
  m.ChallengesAssigned = 100;
  Provider prov;
  prov.SchemaVersion = 2;
  prov.MinerID = 5;
  prov.Address = m.Address;
  prov.ExpiresAtUnix = kChainTime;  // expiring exactly now still counts
  // The provider entry is the miner's announcement; while it is valid, the availability score is
  // the full 10,000.
  Put(chain, ProviderKey(5), *EncodeProvider(prov));
  chain::Context c = chain.Ctx();
  // 2.5e13 stored on a network whose sunset is 1e14: 5000 × 7.5e13 / 1e14 = 3750.
  EXPECT_EQ(bootstrapRateBpsForNetwork(25'000'000'000'000, p), 3750u);
  auto boot = bootstrapBytes(m, p);
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(*boot, 1'000'000);
  auto data = qualityMultiplierBps(chain.K(), c, 8000, kChainTime, m, p);
  ASSERT_TRUE(data.has_value());
  // Score (9000 × 6000 + 10,000 × 2500 + 8000 × 1500) / 10,000 = 9100, added to the lowest
  // multiplier of 5000.
  EXPECT_EQ(*data, 14'100u);
  auto bootm = bootstrapQualityMultiplierBps(chain.K(), c, kChainTime, m, p);
  ASSERT_TRUE(bootm.has_value());
  // Bootstrap bytes leave out the retrieval part, so the other weights are divided by their own
  // sum: (9000 × 6000 + 10,000 × 2500) / 8500 = 9294 rounded down, plus 5000.
  EXPECT_EQ(*bootm, 14'294u);
  auto w = epochWeightForMiner(chain.K(), c, 3750, 8000, kChainTime, m, p);
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  ASSERT_TRUE(w->eligible);
  // Stored bytes weigh 1,000,000 × 14,100 = 14,100,000,000. Bootstrap bytes count at the rate of
  // 3750, so 375,000 × 14,294 = 5,360,250,000, and the two parts add up to the total.
  EXPECT_EQ(*w->row.Weight, core::BigInt("19460250000"));
  EXPECT_EQ(*w->row.BootWeightBytes, core::BigInt("5360250000"));
  EXPECT_TRUE(w->row.CapacityCapEnabled);
  EXPECT_FALSE(w->row.CapacityCapApplied);
  // One second after the announcement expired, availability is gone: data score
  // (9000 × 6000 + 8000 × 1500) / 10000 = 6600, multiplier 11,600.
  auto later = qualityMultiplierBps(chain.K(), c, 8000, kChainTime + 1, m, p);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, 11'600u);
}

TEST(RewardWeightTest, EligibilityFollowsStatusAndProofReadiness) {
  Params p = DefaultParams();
  p.RewardCapacityBytesPerOst = 0;
  struct Case {
    std::string name;
    uint8_t status;
    uint64_t failures;
    uint64_t successes;
    uint64_t assigned;
    bool ready;
  };
  // A miner without any success is still ready with 5 assigned challenges but not with 6. A single
  // consecutive failure ends readiness whatever the earlier successes. Draining shows that
  // readiness and eligibility differ: the proofs are fine, the status is not.
  const std::vector<Case> cases = {
      {"active newcomer", 1, 0, 0, 5, true},
      {"grace spent", 1, 0, 0, 6, false},
      {"consecutive failure", 1, 1, 10, 20, false},
      {"draining", 2, 0, 10, 20, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EconomicsChain chain;
    Miner m;
    m.MinerID = 3;
    m.Address = Acct(0x33);
    m.Status = tc.status;
    m.StoredBytes = 1000;
    m.ConsecutiveFailures = tc.failures;
    m.ProofSuccess = tc.successes;
    m.ChallengesAssigned = tc.assigned;
    EXPECT_EQ(minerRewardProofReady(m, p), tc.ready);
    chain::Context c = chain.Ctx();
    auto w = epochWeightForMiner(chain.K(), c, 0, 0, kChainTime, m, p);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->eligible, tc.ready && tc.status == 1);
    // An ineligible miner is a normal result, not an error, and its row must be left empty.
    if (!w->eligible) {
      EXPECT_EQ(w->row, EpochWeight{});
    }
  }
}

// One 100-wei bucket vesting over 60 days.
class VestingSchedule : public ::testing::Test {
 protected:
  // The liability has to exist before the accrual adds to it, and the module account holds the 100
  // wei that later claims are paid from. The accrual runs at the start of `day0`, which becomes
  // the day of the bucket.
  void SetUp() override {
    chain.StoreParams(DefaultParams());
    chain.InitVesting(0);
    chain.FundModule("storagev2", 100);
    chain::Context c = chain.Ctx(day0 * 86'400);
    ASSERT_TRUE(accrueMiningReward(chain.K(), c, miner, 100).has_value());
  }
  // Ten seconds past midnight, since vesting counts whole days and the time within a day should
  // not matter.
  chain::Context OnDay(uint64_t d) { return chain.Ctx(static_cast<int64_t>((day0 + d) * 86'400 + 10)); }

  EconomicsChain chain;
  const uint64_t day0 = 19'700;
  const Address miner = Acct(0x4D);
};

TEST_F(VestingSchedule, VestsInDailySteps) {
  MiningRewardBucket b{day0, core::BigInt(100), core::BigInt(0)};
  struct Case {
    uint64_t day;
    int want;
  };
  // Each day releases 100 × day / 60 rounded down: day 1 gives 1, day 59 gives 98, and from day 60
  // on it stays at 100. The plain function and the view over the stored bucket must agree.
  for (const Case& tc : std::vector<Case>{{0, 0}, {1, 1}, {30, 50}, {59, 98}, {60, 100}, {90, 100}}) {
    SCOPED_TRACE(tc.day);
    EXPECT_EQ(vestedForBucket(b, day0 + tc.day, 60), tc.want);
    chain::Context c = OnDay(tc.day);
    auto view = MiningRewardsView(chain.K(), c, miner);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->Claimable, tc.want);
  }
  // A day before the bucket's own vests nothing, although the day numbers are unsigned. A vesting
  // time of zero days releases everything at once.
  EXPECT_EQ(vestedForBucket(b, day0 - 1, 60), 0);
  EXPECT_EQ(vestedForBucket(b, day0, 0), 100);
}

TEST_F(VestingSchedule, ClaimsPayTheVestedStepsAndScheduleThePrune) {
  struct Case {
    uint64_t day;
    int paid;
  };
  int total = 0;
  // A claim pays what has vested minus what was already released: 50 on day 30, 98 - 50 = 48 on
  // day 59, nothing when repeated that day, and the last 2 on day 60.
  for (const Case& tc : std::vector<Case>{{30, 50}, {59, 48}, {59, 0}, {60, 2}}) {
    SCOPED_TRACE(tc.day);
    chain::Context c = OnDay(tc.day);
    auto r = ClaimMiningRewards(chain.K(), c, miner);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Claimed, tc.paid);
    EXPECT_EQ(r->Claimable, 0);
    total += tc.paid;
    EXPECT_EQ(chain.Balance(miner), total);
    auto liability = RequireVestingLiability(chain.K(), c);
    EXPECT_EQ(*liability, 100 - total);
  }
  auto claimed = chain.EventsOf("ostrel.storage_mining_reward_claimed");
  ASSERT_EQ(claimed.size(), 4u);
  EXPECT_EQ(Attr(claimed[0], "miner"), Bech(miner));
  EXPECT_EQ(Attr(claimed[0], "claimed_wei"), "50");
  // A claim that finds nothing new still succeeds and is announced with a zero amount.
  EXPECT_EQ(Attr(claimed[2], "claimed_wei"), "0");
  EXPECT_EQ(Attr(claimed[3], "claimable_wei"), "0");
  const std::vector<core::Bytes> prune = chain.KeysUnder(prefix::kVestingPrune);
  ASSERT_EQ(prune.size(), 1u);
  // Day 67 is the 60 days of vesting plus 7 more; the four claims leave just this one entry.
  EXPECT_EQ(prune[0], VestingPruneKey(day0 + 67, miner, day0));
}

TEST_F(VestingSchedule, AFailedTransferLeavesTheBucketsAsTheyWere) {
  chain::Context drain = chain.Ctx();
  // Empties the module account, so that the claim of 50 below has vested wei to pay but no coins
  // to send.
  ASSERT_TRUE(payOutInt(chain.K(), drain, Acct(0x01), 100).has_value());
  chain::Context c = OnDay(30);
  auto r = ClaimMiningRewards(chain.K(), c, miner);
  ASSERT_FALSE(r.has_value());
  auto view = MiningRewardsView(chain.K(), c, miner);
  ASSERT_TRUE(view.has_value());
  // Read through the same context as the failed claim: had the bucket been marked released before
  // the transfer failed, it would show here and the miner would lose the 50.
  EXPECT_EQ(view->TotalReleased, 0);
  EXPECT_EQ(view->Claimable, 50);
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_mining_reward_claimed").empty());
}

TEST(TokensReleasedTest, AddsUpAndRefusesWhatItCannotHold) {
  EconomicsChain chain;
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(AddTokensReleased(chain.K(), c, core::BigInt(0)).has_value());
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), c), 0);
  // Adding zero still creates the entry, so the strict reader finds a value of 0.
  EXPECT_EQ(chain.KeysUnder(prefix::kTokensReleased).size(), 1u);
  ASSERT_TRUE(AddTokensReleased(chain.K(), c, core::BigInt(5)).has_value());
  ASSERT_TRUE(AddTokensReleased(chain.K(), c, core::BigInt(7)).has_value());
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), c), 12);
  auto negative = AddTokensReleased(chain.K(), c, core::BigInt(-3));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().Text(), "tokens released: negative delta -3");
  // The largest value of an unsigned 128-bit number. One more must be refused and leave the stored
  // counter untouched.
  const core::BigInt max = (core::BigInt(1) << 128) - core::BigInt(1);
  ASSERT_TRUE(SetTokensReleased(chain.K(), c, max).has_value());
  auto over = AddTokensReleased(chain.K(), c, core::BigInt(1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "u128 overflow");
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), c), max);
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
