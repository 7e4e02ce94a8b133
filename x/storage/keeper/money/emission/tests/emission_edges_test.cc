// Edges of the epoch mining budget, the reward view, the pay pass and the seal: what each
// refuses, with its text, and what it leaves as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/tokens_released.h"
#include "x/storage/keeper/money/emission/epoch_distribution.h"
#include "x/storage/keeper/money/emission/reward_view.h"
#include "x/storage/keeper/money/emission/tests/emission_chain.h"
#include "x/storage/types/records/state_retrieval.h"

namespace zelk::storage::keeper::econtest {
namespace {

// Each test writes budget, miner, retrieval or distribution records into a fake chain, calls the
// keeper functions under test directly and compares the stored result, the error text and the
// events. Budget and SetBudget are the shared way in and out of the budget record. The PayPass
// tests also share a distribution record held in memory, which a test changes before it hands it
// to the pay pass or the seal. The last test instead drives a distribution from its start to its
// end through the public steps.
EpochMiningBudget Budget(EmissionChain& chain) {
  chain::Context c = chain.Ctx();
  return *GetEpochMiningBudgetStrict(chain.K(), c);
}

// Overwrites the whole budget record, so both amounts must be given: first what is still free,
// then what a distribution has frozen. An ASSERT inside this helper returns from the helper only;
// the calling test goes on with the failure recorded.
void SetBudget(EmissionChain& chain, std::string id, const core::BigInt& remaining,
               const core::BigInt& reserved) {
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(SetEpochMiningBudget(chain.K(), c, id, remaining, reserved).has_value());
}

TEST(EpochBudgetTest, ReservationsAddUpDisplaceOrAreRefused) {
  struct Case {
    std::string name;
    EpochMiningBudget before;
    int64_t amount;
    int64_t returned;
    EpochMiningBudget after;
    std::string error;
  };
  // Every case adds `amount` to epoch_1. An empty `error` means success is expected, and
  // `returned` is the older epoch's unspent budget that the call hands back: 5 left in epoch_0x
  // comes back while epoch_1 starts at 4. A frozen reserve of another epoch blocks this
  // displacement, and the record must then stay as it was.
  const std::vector<Case> cases = {
      {"zero amount", {"epoch_1", 3, 0}, 0, 0, {"epoch_1", 3, 0}, ""},
      {"same epoch", {"epoch_1", 3, 0}, 4, 0, {"epoch_1", 7, 0}, ""},
      {"after genesis", ZeroEpochMiningBudget(), 4, 0, {"epoch_1", 4, 0}, ""},
      {"displaces an older epoch", {"epoch_0x", 5, 0}, 4, 5, {"epoch_1", 4, 0}, ""},
      {"another epoch's frozen liability", {"epoch_2", 5, 9}, 4, 0, {"epoch_2", 5, 9},
       "epoch budget epoch_2 has frozen distribution liability 9"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new chain for each case keeps events and budget of one case out of the next one's counts.
    EmissionChain chain;
    SetBudget(chain, tc.before.EpochId, *tc.before.Remaining, *tc.before.DistributionReserved);
    chain::Context c = chain.Ctx();
    auto r = AddEpochMiningBudget(chain.K(), c, "epoch_1", core::BigInt(tc.amount));
    if (tc.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, tc.returned);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), tc.error);
    }
    EXPECT_EQ(Budget(chain), tc.after);
    // The event goes out only when something was displaced, and it names the old epoch, not the
    // one being funded.
    const auto returned = chain.EventsOf("ostrel.storage_epoch_budget_returned");
    ASSERT_EQ(returned.size(), tc.returned > 0 ? 1u : 0u);
    if (tc.returned > 0) {
      EXPECT_EQ(Attr(returned[0], "epoch_id"), tc.before.EpochId);
      EXPECT_EQ(Attr(returned[0], "amount_wei"), std::to_string(tc.returned));
    }
  }
}

TEST(ReleasePerBlockTest, ARefusedReservationKeepsTheShareInTheStoragePool) {
  EmissionChain chain;
  Params p = DefaultParams();
  // With a horizon of one year, year 0 is already the terminal year and budgets the whole pool. At
  // one block per 5 seconds that is 6,307,200 blocks, so the pool set below releases exactly 5000
  // per block. The ramp is off, so no gate lowers that figure.
  p.EmissionDecayHorizonYears = 1;
  p.EmissionRampEnabled = false;
  const core::BigInt per_block_5000 = core::BigInt(5000) * core::BigInt(31'536'000 / 5);
  chain.Genesis(p, per_block_5000, core::BigInt(0), core::BigInt(0), core::BigInt(0));
  SetBudget(chain, "epoch_9", 0, 10);  // another epoch's distribution still owes 10
  chain::Context c = chain.Ctx();
  // The refused reservation does not fail the call: the release goes on with the injection, and
  // the refusal shows up only as a log line.
  ASSERT_TRUE(ReleasePerBlock(chain.K(), c).has_value());
  // The 2% injection (100) leaves the pool; the 4900 budget share stays in it.
  EXPECT_EQ(*RequireEmissionPools(chain.K(), c)->StoragePoolRemaining, per_block_5000 - 100);
  // The counter follows what really left the pool, so the 4900 that stayed behind are not counted.
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), c), 100);
  ASSERT_EQ(chain.logger.Lines().size(), 1u);
  EXPECT_EQ(chain.logger.Lines()[0].message, "tokenomics: reserve epoch budget");
  EXPECT_EQ(chain.logger.Lines()[0].fields[0].value,
            "epoch budget epoch_9 has frozen distribution liability 10");
}

TEST(MinerRewardViewTest, ShowsEveryFigureOfTheWeight) {
  EmissionChain chain;
  Params p = DefaultParams();
  // Zero switches off the limit by stake. ActiveMiner sets no stake, yet all 5000 bytes are
  // expected to count.
  p.RewardCapacityBytesPerOst = 0;
  chain.StoreParams(p);
  Miner exiting = chain.ActiveMiner(3, 5000);
  exiting.Status = kMinerStatusExiting;
  chain.PutMiner(exiting);
  chain.PutMiner(chain.ActiveMiner(4, 5000));
  RetrievalState r;
  r.SchemaVersion = 2;
  r.MinerID = 4;
  r.RetrievalQualityBps = 9000;
  r.RetrievalJudgedWindows = 2;
  // The suspension ends at this second itself: a view at kChainTime + 9 would still be suspended,
  // one at kChainTime + 10 is not.
  r.RetrievalSuspendUntilUnix = kChainTime + 10;
  r.RetrievalBadWindows = 3;
  {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    ASSERT_TRUE(store.Set(RetrievalStateKey(4), *EncodeRetrievalState(r)).has_value());
  }
  chain::Context c = chain.Ctx();
  auto absent = GetMinerRewardView(chain.K(), c, 7, kChainTime);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().Text(), "miner not found");

  auto out = GetMinerRewardView(chain.K(), c, 3, kChainTime);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  // Status alone makes the exiting miner ineligible and its weight 0, while its bytes, proof score
  // and multiplier are still reported.
  EXPECT_FALSE(out->Active);
  EXPECT_FALSE(out->Eligible);
  EXPECT_EQ(out->Weight, 0);
  EXPECT_EQ(out->EffectiveBytes, 5000);
  EXPECT_EQ(out->ProofBps, 10000u);
  EXPECT_EQ(out->QualityDataBps, 11'000u);  // proof 10000 × 6000 / 10000 → 5000 + 6000

  // Suspended: the retrieval score is 0 while the stored quality still shows.
  auto suspended = GetMinerRewardView(chain.K(), c, 4, kChainTime);
  ASSERT_TRUE(suspended.has_value());
  EXPECT_TRUE(suspended->Eligible);
  EXPECT_EQ(suspended->RetrievalBps, 0u);
  EXPECT_EQ(suspended->RetrievalQualityBps, 9000u);
  EXPECT_EQ(suspended->RetrievalBadWindows, 3u);
  // The weight is bytes times the multiplier in basis points, without dividing by 10,000: 5000 ×
  // 11,000 = 55,000,000.
  EXPECT_EQ(suspended->Weight, core::BigInt(5000 * 11'000));
  // After the suspension: 9000 × 1500 / 10000 = 1350 more score, multiplier 12,350.
  auto after = GetMinerRewardView(chain.K(), c, 4, kChainTime + 10);
  EXPECT_EQ(after->RetrievalBps, 9000u);
  EXPECT_EQ(after->QualityDataBps, 12'350u);
}

// A distribution of epoch_1 in its pay pass over rows written by hand.
class PayPass : public ::testing::Test {
 protected:
  // Starts a real distribution so that the record carries its epoch, then moves the in-memory copy
  // to the pay pass. The fields must agree with each other: three rows of weight 1 make Weighted 3
  // and TotalWeight 3, and Amount 100 equals the frozen reserve. The budget record names epoch_2
  // because the pay pass of epoch_1 expects the reserve under the epoch that follows.
  void SetUp() override {
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    chain.StoreParams(p);
    chain.InitVesting(0);
    chain::Context c = chain.Ctx();
    ASSERT_TRUE(startEpochDistribution(chain.K(), c, "epoch_1").has_value());
    auto d = EpochDistributionInFlight(chain.K(), c);
    record = d->value;
    record.Pass = kEpochPassPay;
    record.Amount = core::BigInt(100);
    record.TotalWeight = core::BigInt(3);
    record.Weighted = 3;
    SetBudget(chain, "epoch_2", 0, 100);
  }
  // Freezes one row of weight 1 at position `seq`. Sequences must run from 0 without gaps, which
  // the gap test breaks on purpose.
  void Row(uint64_t seq, uint32_t miner) {
    EpochWeight w;
    w.MinerID = miner;
    w.MinerAddress = EmissionChain::MinerAddress(miner);
    w.Weight = core::BigInt(1);
    chain::Context c = chain.Ctx();
    ASSERT_TRUE(setEpochWeight(chain.K(), c, seq, w).has_value());
  }
  EmissionChain chain;
  EpochDistribution record;
};

TEST_F(PayPass, ThreeEqualRowsShare33And33And34) {
  Row(0, 1);
  Row(1, 2);
  Row(2, 3);
  chain::Context c = chain.Ctx();
  // The limit of 500 is far above three rows, so a single call finishes the pass.
  auto r = epochPayPass(chain.K(), c, record, 500);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->finished);
  EXPECT_EQ(r->processed, 3u);
  const auto paid = chain.EventsOf("ostrel.storage_mining_reward");
  ASSERT_EQ(paid.size(), 3u);
  // Each row gets 100 × 1 / 3 rounded down, which is 33, and the last row takes what is left, 100
  // - 66 = 34, so nothing of the amount is lost to rounding.
  EXPECT_EQ(Attr(paid[0], "amount_wei"), "33");
  EXPECT_EQ(Attr(paid[1], "amount_wei"), "33");
  EXPECT_EQ(Attr(paid[2], "amount_wei"), "34");
  EXPECT_EQ(Budget(chain), (EpochMiningBudget{"epoch_2", 0, 0}));
  EXPECT_EQ(*record.Distributed, 100);
  // Paid rewards are owed to the miners as vesting, so the liability grows from 0 by the full 100.
  EXPECT_EQ(*RequireVestingLiability(chain.K(), c), 100);
}

TEST_F(PayPass, AGapInTheRowsIsRefusedBeforeAnythingIsPaid) {
  Row(0, 1);
  // Row 0 is valid and could be paid by itself, but the missing row 1 must stop the pass before
  // the first reward event.
  Row(2, 3);
  chain::Context c = chain.Ctx();
  auto r = epochPayPass(chain.K(), c, record, 500);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "epoch distribution epoch_1: frozen weight sequence 2, want 1");
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_mining_reward").empty());
}

TEST_F(PayPass, AReserveThatDriftedIsRefused) {
  Row(0, 1);
  Row(1, 2);
  Row(2, 3);
  // Nothing is distributed yet, so the reserve has to be 100 - 0 = 100; one wei less is refused.
  SetBudget(chain, "epoch_2", 0, 99);
  chain::Context c = chain.Ctx();
  auto r = epochPayPass(chain.K(), c, record, 500);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            "epoch distribution epoch_1: frozen reserve 99 does not match undistributed amount 100");
  // The amount is right again here, which leaves the epoch id as the only mismatch.
  SetBudget(chain, "epoch_3", 0, 100);
  auto other = epochPayPass(chain.K(), c, record, 500);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Text(),
            "epoch distribution epoch_1: budget epoch \"epoch_3\", want \"epoch_2\"");
}

TEST_F(PayPass, TheSealRefusesALeftoverItsReserveDoesNotCoverExactly) {
  // With no weighted row there is nobody to pay, so the whole amount of 5 is leftover, and a
  // reserve of 4 does not match it.
  record.Pass = kEpochPassJudge;
  record.Weighted = 0;
  record.TotalWeight = core::BigInt(0);
  record.Amount = core::BigInt(5);
  SetBudget(chain, "epoch_2", 0, 4);
  chain::Context c = chain.Ctx();
  auto sealed = sealEpochDistribution(chain.K(), c, record);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().Text(),
            "epoch distribution epoch_1: budget {\"epoch_2\", 4} cannot cover leftover 5 exactly");
  record.Miners = 0;
  // The reserve is still short, yet the error is about the rows: the seal compares paid miners
  // with weighted rows before it looks at the budget.
  record.Weighted = 1;
  auto unpaid = sealEpochDistribution(chain.K(), c, record);
  ASSERT_FALSE(unpaid.has_value());
  EXPECT_EQ(unpaid.error().Text(),
            "epoch distribution epoch_1: pass 3 has 0 paid miners for 1 weighted rows");
}

TEST(JudgePassTest, ADueWindowIsJudgedAndAnnouncedBeforeItsPenaltyCheck) {
  EmissionChain chain;
  Params p = DefaultParams();
  p.RewardCapacityBytesPerOst = 0;
  chain.StoreParams(p);
  chain.PutMiner(chain.ActiveMiner(1, 1000));
  chain.PutMiner(chain.ActiveMiner(2, 1000));
  RetrievalState r;
  r.SchemaVersion = 2;
  r.MinerID = 1;
  r.RetrievalJudgeEpoch = 5;  // 35 epochs before epoch_40: due at the default interval of 34
  // Ten assigned and two missed retrievals are the whole window; the judgement turns them into the
  // quality score.
  r.RetrievalWindowAssigned = 10;
  r.RetrievalWindowMissed = 2;
  {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    ASSERT_TRUE(store.Set(RetrievalStateKey(1), *EncodeRetrievalState(r)).has_value());
  }
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(startEpochDistribution(chain.K(), c, "epoch_40").has_value());  // no budget
  // One step of 500 is enough to take two miners through every pass to the seal.
  auto step = advanceEpochDistribution(chain.K(), c, 500);
  ASSERT_TRUE(step.has_value()) << step.error().Text();
  EXPECT_TRUE(step->done);
  const auto judged = chain.EventsOf("ostrel.storage_retrieval_window_judged");
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(Attr(judged[0], "epoch_id"), "epoch_40");
  EXPECT_EQ(Attr(judged[0], "miner_id"), "1");
  EXPECT_EQ(Attr(judged[0], "judge_epoch"), "40");
  EXPECT_EQ(Attr(judged[0], "quality_bps"), "8000");  // 2 misses of 10: 10000 - 2000
  EXPECT_EQ(Attr(judged[0], "bad_windows"), "0");
  auto stored = GetRetrievalState(chain.K(), c, 1);
  EXPECT_EQ(stored->value.RetrievalQualityBps, 8000u);
  EXPECT_EQ(stored->value.RetrievalJudgedWindows, 1u);
  // The judge epoch moves up to the current one, so the next interval is counted from epoch 40.
  EXPECT_EQ(stored->value.RetrievalJudgeEpoch, 40u);
  // Miner 2 had no state: its fresh one records the epoch it was first seen in.
  EXPECT_EQ(GetRetrievalState(chain.K(), c, 2)->value.RetrievalJudgeEpoch, 40u);
  // A distribution without budget is still sealed and announced, with a zero amount.
  const auto sealed = chain.EventsOf("ostrel.storage_epoch_distribution");
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_EQ(Attr(sealed[0], "budget_wei"), "0");
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
