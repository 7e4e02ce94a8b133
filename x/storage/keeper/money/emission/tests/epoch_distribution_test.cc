// The per-block release, the epoch clock and the epoch distribution, block by block, over the
// framework's bank fake.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/encoding/bech32.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/money/economics/tokens_released.h"
#include "x/storage/keeper/money/emission/epoch_distribution.h"
#include "x/storage/keeper/money/emission/tests/emission_chain.h"

namespace zelk::storage::keeper::econtest {
namespace {

// Drives the block release, the epoch clock and the epoch distribution against an in-memory chain
// and pins amounts, event order, error texts and stored records to hand-computed values.
// ReleasePerBlock pays beneficiaries and validators and fills the open epoch's budget.
// ProcessEpochBlock opens an epoch, waits until it is due and its challenge generation is
// finished, then distributes that budget over one or more blocks. State persists in the
// EmissionChain while tests take fresh contexts from it, so the order of calls on one chain
// matters. Parameters and miners must be stored, and generation marked finished, before a close
// can happen.
constexpr int64_t kYearSeconds = 31'536'000;

// A staking service that knows one validator, whose operator is account 0x77.
class OneValidatorStaking final : public chain::StakingKeeper {
 public:
  // The lookup ignores which consensus address it gets: non-empty bytes find the one validator and
  // empty bytes find none. The operator text carries the validator prefix over the same bytes as
  // account 0x77, so the release has to turn it back into the account form before it can pay the
  // proposer.
  core::Result<std::optional<chain::Validator>> GetValidatorByConsAddr(
      chain::Context&, core::ByteView cons) override {
    if (cons.empty()) return std::optional<chain::Validator>{};
    chain::Validator v;
    v.operator_address = *encoding::ConvertAndEncode("cosmosvaloper", Acct(0x77));
    return std::optional<chain::Validator>(v);
  }
};

// Pools whose terminal-year ceilings come out round: pool × 5 / 31,536,000.
Params RoundReleaseParams() {
  Params p = DefaultParams();
  p.EmissionDecayHorizonYears = 1;  // year 0 is terminal: the budget is the whole pool
  p.EmissionRampEnabled = false;
  // Both shares are in basis points and apply one after the other. On 5000 the injection takes
  // 5000 × 200 / 10000 = 100, and the proposer share is taken from what is left: 4900 × 3000 /
  // 10000 = 1470. Changing either value changes the expected amounts in the release tests.
  p.PermanentFundInjectionBps = 200;
  p.ValidatorProducerShareBps = 3000;
  p.SolvencyHaltOnMismatch = true;
  return p;
}

// Inverts the per-block ceiling: gives the pool size that releases the wanted amount in one
// five-second block. 31,536,000 / 5 = 6,307,200 divides exactly, so PerBlock(5000) is
// 31,536,000,000 and the release gets back 5000 with nothing lost to truncation.
core::BigInt PerBlock(int64_t wei) { return core::BigInt(wei) * core::BigInt(kYearSeconds / 5); }

TEST(ReleasePerBlockTest, PaysTheBeneficiariesValidatorsAndBudgetInOrder) {
  EmissionChain chain;
  OneValidatorStaking staking;
  // The result is assigned back so that the release runs on a keeper that knows the staking
  // service. Without this step no proposer can be resolved and the whole validator amount goes to
  // the fee collector, as the next test shows.
  chain.keeper = chain.keeper->WithStaking(&staking);
  chain.Genesis(RoundReleaseParams(), PerBlock(5000), PerBlock(5000), PerBlock(1000),
                PerBlock(500));
  chain::Context c = chain.Ctx();
  chain::BlockInfo info = c.Block();
  info.proposer_address = core::Bytes{1, 2, 3};
  chain::Context block = c.WithBlock(info);
  const core::BigInt module_before = chain.ModuleBalance("storagev2");
  auto released = ReleasePerBlock(chain.K(), block);
  ASSERT_TRUE(released.has_value()) << released.error().Text();

  // Validator: 5000 leaves 100 (2%) to the permanent fund; of 4900, 30% (1470) to the proposer
  // and 3430 to the fee collector. Storage: 100 to the fund and 4900 to epoch_1's budget.
  const auto events = chain.EventsOf("ostrel.storage_release");
  struct Want {
    std::string pool, recipient, amount;
  };
  // Compared index by index, so a change in payout order fails even when all amounts are right.
  // The two permanent_fund rows are identical, so the test does not tell which of them came from
  // the validator pool and which from the storage pool.
  const std::vector<Want> want = {
      {"foundation", Bech(chain.foundation_addr), "1000"},
      {"retrieval", Bech(chain.retrieval_addr), "500"},
      {"validator_proposer", Bech(Acct(0x77)), "1470"},
      {"validator", chain::ModuleAddressBech32("fee_collector"), "3430"},
      {"permanent_fund", "permanent_fund", "100"},
      {"permanent_fund", "permanent_fund", "100"},
  };
  ASSERT_EQ(events.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Attr(events[i], "pool"), want[i].pool);
    EXPECT_EQ(Attr(events[i], "recipient"), want[i].recipient);
    EXPECT_EQ(Attr(events[i], "amount_wei"), want[i].amount);
  }
  EXPECT_EQ(chain.Balance(chain.foundation_addr), 1000);
  EXPECT_EQ(chain.Balance(Acct(0x77)), 1470);
  EXPECT_EQ(chain.ModuleBalance("fee_collector"), 3430);
  // Only what leaves the module account counts here: 1000 + 500 + 1470 + 3430 = 6400. The two
  // injections of 100 and the 4900 of epoch budget are bookkeeping within the module's balance and
  // move no coins out of it.
  EXPECT_EQ(chain.ModuleBalance("storagev2"), module_before - core::BigInt(6400));
  // The released total differs from the outflow of 6400 by the 200 put into the permanent fund.
  // The 4900 budgeted for miners is not counted yet; the 501-miner test shows that money being
  // counted once it is distributed.
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), block), 6600);  // 1000 + 500 + 5000 + 100
  auto budget = GetEpochMiningBudgetStrict(chain.K(), block);
  EXPECT_EQ(budget->EpochId, "epoch_1");
  EXPECT_EQ(budget->Remaining, 4900);
  EXPECT_EQ(chain.Pools().PermanentFundRemaining, 200);
  ASSERT_TRUE(CheckSolvency(chain.K(), block).has_value());
}

TEST(ReleasePerBlockTest, AMissingRecipientIsLoggedAndTheRestIsPaid) {
  EmissionChain chain;
  chain.Genesis(RoundReleaseParams(), PerBlock(5000), PerBlock(5000), PerBlock(1000),
                PerBlock(500));
  {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    // Removing the address after genesis leaves the foundation pool funded but with nobody to pay,
    // so the failure can come only from the payout step and not from an empty pool.
    ASSERT_TRUE(store.Delete(FoundationAddressKey()).has_value());
  }
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(ReleasePerBlock(chain.K(), c).has_value());
  // No staking service: the whole 4900 after the injection goes to the fee collector.
  EXPECT_EQ(chain.ModuleBalance("fee_collector"), 4900);
  EXPECT_EQ(chain.Balance(chain.retrieval_addr), 500);
  // The unpaid foundation amount must not be counted as released: 500 retrieval + 5000 validator +
  // 100 storage injection = 5600, against 6600 when the foundation is paid too. Counting it would
  // make the total disagree with the money actually moved.
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), c), 5600);
  bool logged = false;
  for (const auto& line : chain.logger.Lines()) {
    if (line.message == "tokenomics: beneficiary payout stopped") {
      logged = true;
      EXPECT_EQ(line.fields, (std::vector<chain::LogField>{
                                 {"pool", "foundation"},
                                 {"err", "foundation beneficiary is not configured"}}));
    }
  }
  EXPECT_TRUE(logged);
  ASSERT_TRUE(CheckSolvency(chain.K(), c).has_value());
}

// Only parameters are stored, with no emission pools. The release must then succeed as a no-op,
// without an event and without creating a released counter, not even one that holds zero.
TEST(ReleasePerBlockTest, NothingMovesBeforeGenesisTokenomics) {
  EmissionChain chain;
  chain.StoreParams(RoundReleaseParams());
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(ReleasePerBlock(chain.K(), c).has_value());
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_release").empty());
  EXPECT_TRUE(chain.KeysUnder(prefix::kTokensReleased).empty());
}

TEST(EpochClockTest, WaitsForTheIntervalAndTheLastPhaseOfChallengeGeneration) {
  EmissionChain chain;
  Params p = RoundReleaseParams();
  p.EpochIntervalSeconds = 100;
  chain.StoreParams(p);
  const int64_t t0 = kChainTime;
  {
    chain::Context c = chain.Ctx(t0);
    // The first call finds no epoch, opens epoch_1 at t0 and closes nothing. The steps below
    // therefore measure the 100-second interval from t0.
    auto r = ProcessEpochBlock(chain.K(), c, t0);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_FALSE(r->Closed);
    EXPECT_EQ(GetEpochState(chain.K(), c)->value.EpochID, "epoch_1");
  }
  struct Step {
    std::string name;
    int64_t at;
    std::optional<ChallengeGenState> gen;
    bool closed;
    std::string error;
  };
  // The steps share one chain and run in time order. Until the last one the epoch must stay open,
  // whether the call waits or fails, because the last step expects to close epoch_1. With an
  // interval of 100, t0 + 99 is too early and t0 + 100 is the first due second, after which only
  // the generation state holds the close back.
  const std::vector<Step> steps = {
      {"one second early", t0 + 99, GenState(1, true), false, ""},
      {"due, no generation yet", t0 + 100, std::nullopt, false, ""},
      {"due, generation running", t0 + 150, GenState(1, false), false, ""},
      {"generation of another epoch", t0 + 160, GenState(2, true), false,
       "epoch clock: challenge cursor epoch 2 does not match open epoch 1"},
      {"due and generated", t0 + 170, GenState(1, true), true, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    {
      chain::Context c = chain.Ctx(s.at);
      auto store = chain.K().store(c);
      // Clears the generation state left by the step before. Without it, a step that has no state
      // of its own would run on the previous step's finished generation and could close the epoch.
      ASSERT_TRUE(store.Delete(ChallengeGenStateKey()).has_value());
    }
    if (s.gen) chain.SetGen(*s.gen);
    chain::Context c = chain.Ctx(s.at);
    auto r = ProcessEpochBlock(chain.K(), c, s.at);
    if (!s.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), s.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Closed, s.closed);
  }
  chain::Context c = chain.Ctx(t0 + 170);
  auto open = GetEpochState(chain.K(), c);
  EXPECT_EQ(open->value.EpochID, "epoch_2");
  // The successor starts at the time of the closing block, t0 + 170, and not at the due time of t0
  // + 100, so a late close shifts the following epochs instead of shortening them.
  EXPECT_EQ(open->value.StartedAtUnix, t0 + 170);
  // Closing also drops the finished generation state. It names epoch 1, and a leftover would fail
  // the match against the open epoch, as the step with a foreign generation shows.
  EXPECT_TRUE(chain.KeysUnder(prefix::kChallengeGenState).empty());
  auto closes = chain.EventsOf("ostrel.storage_epoch");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(Attr(closes[0], "epoch_id"), "epoch_2");
  EXPECT_EQ(Attr(closes[0], "closed_epoch"), "epoch_1");
  EXPECT_EQ(Attr(closes[0], "closed_distributed_wei"), "0");
}

// The clock refuses to run on a broken setting or a broken record and then leaves no epoch
// behind (a stored interval of 0 reads back as the default, so only a negative one is
// broken); an open epoch whose end would overflow, or that starts after the block, is never due.
TEST(EpochClockTest, RefusalsAndEpochsThatAreNeverDue) {
  struct Case {
    std::string name;
    int64_t interval;
    std::function<void(EmissionChain&)> prepare;
    std::string error;  // empty: no close and no error
    bool starts_with = false;
  };
  const auto open_at = [](int64_t started) {
    // Captures by value because the returned function runs after open_at has returned, when a
    // reference to its parameter would dangle. An ASSERT in here leaves only this function and not
    // the test, so a failed setup is reported but the case still runs on.
    return [=](EmissionChain& chain) {
      chain::Context c = chain.Ctx();
      ASSERT_TRUE(SetEpochState(chain.K(), c, EpochState{2, "epoch_1", 1, started}).has_value());
      chain.SetGen(GenState(1, true));
    };
  };
  // The overflow case starts at the largest int64 less 99, so adding the interval of 100 would
  // pass the maximum by one. A wrapped sum would be negative and look long overdue. The last case
  // starts one second after the block. In both cases generation is finished, so only the clock
  // check can hold the close back.
  const std::vector<Case> cases = {
      {"a negative interval", -5, nullptr, "epoch clock: epoch interval must be positive, got -5"},
      {"an undecodable epoch record", 100,
       [](EmissionChain& chain) {
         chain::Context c = chain.Ctx();
         ASSERT_TRUE(chain.K().store(c).Set(EpochStateKey(), core::Bytes{0x00, 0x02}).has_value());
       },
       "epoch state: ", true},
      {"an end past the last second", 100,
       open_at(std::numeric_limits<int64_t>::max() - 99), ""},
      {"a start after the block", 100, open_at(kChainTime + 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmissionChain chain;
    Params p = RoundReleaseParams();
    p.EpochIntervalSeconds = c.interval;
    chain.StoreParams(p);
    if (c.prepare) c.prepare(chain);
    chain::Context ctx = chain.Ctx(kChainTime);
    // Keys are compared with a snapshot and not with an empty list, because some cases store a
    // record first. For the negative interval the snapshot is empty, which proves that no epoch
    // was opened; for the undecodable record it proves that the key was neither removed nor joined
    // by another.
    const std::vector<core::Bytes> before = chain.KeysUnder(prefix::kEpochState);
    auto r = ProcessEpochBlock(chain.K(), ctx, kChainTime);
    EXPECT_EQ(chain.KeysUnder(prefix::kEpochState), before);
    EXPECT_TRUE(chain.EventsOf("ostrel.storage_epoch").empty());
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_FALSE(r->Closed);
      EXPECT_EQ(GetEpochState(chain.K(), ctx)->value.EpochID, "epoch_1");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    if (c.starts_with) {
      EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

// The successor check before an epoch opens. A decoded epoch record and distribution always
// name consistent epochs, so the check is exercised on the records themselves.
TEST(EpochClockTest, OnlyTheNextEpochIsACheckedSuccessor) {
  const uint64_t last = std::numeric_limits<uint64_t>::max();
  const std::string last_id = "epoch_" + std::to_string(last);
  struct Case {
    std::string name;
    EpochState open;
    std::string successor;
    std::string error;  // empty: accepted as the open epoch's number plus one
  };
  // The successor must be exactly the open index plus one. At the largest uint64 that sum would
  // wrap to 0, so no successor is accepted there. The id epoch_02 carries the right number, 2, yet
  // is refused for its leading zero, with the error of the id parser and not that of the clock.
  const std::vector<Case> cases = {
      {"the next epoch", EpochState{2, "epoch_1", 1, kChainTime}, "epoch_2", ""},
      {"an epoch skipped", EpochState{2, "epoch_1", 1, kChainTime}, "epoch_3",
       "epoch clock: successor \"epoch_3\" is not the checked successor of \"epoch_1\""},
      {"the open epoch again", EpochState{2, "epoch_7", 7, kChainTime}, "epoch_7",
       "epoch clock: successor \"epoch_7\" is not the checked successor of \"epoch_7\""},
      {"an earlier epoch", EpochState{2, "epoch_7", 7, kChainTime}, "epoch_6",
       "epoch clock: successor \"epoch_6\" is not the checked successor of \"epoch_7\""},
      {"past the last epoch", EpochState{2, last_id, last, kChainTime}, "epoch_1",
       "epoch clock: successor \"epoch_1\" is not the checked successor of \"" + last_id +
           "\""},
      {"a successor id that is not canonical", EpochState{2, "epoch_1", 1, kChainTime}, "epoch_02",
       "invalid epoch distribution: epoch ID \"epoch_02\" is not canonical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = checkedSuccessor(c.open, c.successor);
    if (c.error.empty()) {
      ASSERT_TRUE(n.has_value()) << n.error().Text();
      EXPECT_EQ(*n, c.open.Index + 1);
      continue;
    }
    // The streamed value is evaluated only when the assertion fails, which is exactly when n holds
    // a number to print.
    ASSERT_FALSE(n.has_value()) << *n;
    EXPECT_EQ(n.error().Text(), c.error);
  }
}

TEST(EpochDistributionTest, FiveHundredAndOneMinersSpanFourBlocksAndTheLastRowTakesTheRest) {
  EmissionChain chain;
  Params p = RoundReleaseParams();
  p.EpochIntervalSeconds = 100;
  p.RewardCapacityBytesPerOst = 0;  // no stake cap: every miner weighs its stored bytes
  chain.StoreParams(p);
  for (uint32_t id = 1; id <= 501; ++id) chain.PutMiner(chain.ActiveMiner(id, 4096));
  const int64_t t0 = kChainTime;
  {
    chain::Context c = chain.Ctx(t0);
    ASSERT_TRUE(EnsureEpochState(chain.K(), c, t0).has_value());
    // The last argument is the reserve held for a distribution under way. It starts at zero,
    // because a non-zero reserve without a distribution record is refused at the start, as the
    // frozen liability case shows.
    ASSERT_TRUE(SetEpochMiningBudget(chain.K(), c, "epoch_1", core::BigInt(1'000'003),
                                     core::BigInt(0))
                    .has_value());
  }
  chain.SetGen(GenState(1, true));
  struct Want {
    bool closed;
    uint8_t pass;
    uint64_t weighted, miners;
    uint32_t cursor;
  };
  // Block 1 weighs 500 miners; block 2 the last one, then pays 499 rows; block 3 pays 2 and
  // judges 498 miners; block 4 judges 3 and seals.
  const std::vector<Want> blocks = {{false, 1, 500, 0, 500},
                                    {false, 2, 501, 499, 0},
                                    {false, 3, 501, 501, 498},
                                    {true, 0, 0, 0, 0}};
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const int64_t at = t0 + 100 + static_cast<int64_t>(i) * 5;
    chain::Context c = chain.Ctx(at, 100 + static_cast<int64_t>(i));
    auto r = ProcessEpochBlock(chain.K(), c, at);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Closed, blocks[i].closed);
    auto d = EpochDistributionInFlight(chain.K(), c);
    ASSERT_TRUE(d.has_value());
    if (blocks[i].closed) {
      EXPECT_FALSE(d->found);
      EXPECT_EQ(r->Distributed, 1'000'003);
      continue;
    }
    ASSERT_TRUE(d->found);
    EXPECT_EQ(d->value.Pass, blocks[i].pass);
    EXPECT_EQ(d->value.Weighted, blocks[i].weighted);
    EXPECT_EQ(d->value.Miners, blocks[i].miners);
    EXPECT_EQ(d->value.Cursor, blocks[i].cursor);
    // The reserve always equals what is left to pay.
    auto b = GetEpochMiningBudgetStrict(chain.K(), c);
    // From the first block of the close the budget record already belongs to the successor, while
    // epoch_1's money sits in its reserve. After block 2 that reserve is 1,000,003 - 499 × 1996 =
    // 3,999, which is the last two rows, 1996 + 2003. After block 3 it is 0.
    EXPECT_EQ(b->EpochId, "epoch_2");
    EXPECT_EQ(*b->DistributionReserved, *d->value.Amount - *d->value.Distributed);
  }
  // Equal weights: 1,000,003 / 501 = 1996 each (truncated); the last row takes
  // 1,000,003 - 500 × 1996 = 2003.
  const auto rewards = chain.EventsOf("ostrel.storage_mining_reward");
  ASSERT_EQ(rewards.size(), 501u);
  EXPECT_EQ(Attr(rewards[0], "amount_wei"), "1996");
  EXPECT_EQ(Attr(rewards[0], "epoch_id"), "epoch_1");
  EXPECT_EQ(Attr(rewards[499], "amount_wei"), "1996");
  EXPECT_EQ(Attr(rewards[500], "amount_wei"), "2003");
  EXPECT_EQ(Attr(rewards[500], "miner_id"), "501");
  chain::Context c = chain.Ctx(t0 + 200);
  auto last = MiningRewardsView(chain.K(), c, EmissionChain::MinerAddress(501));
  EXPECT_EQ(last->TotalEarned, 2003);
  const auto sealed = chain.EventsOf("ostrel.storage_epoch_distribution");
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_EQ(Attr(sealed[0], "budget_wei"), "1000003");
  EXPECT_EQ(Attr(sealed[0], "distributed_wei"), "1000003");
  EXPECT_EQ(Attr(sealed[0], "miners"), "501");
  EXPECT_EQ(*GetTokensReleasedStrict(chain.K(), c), 1'000'003);
  // The weight rows must be gone once the epoch is sealed. A row left behind would make the next
  // start fail as an orphan, so this cleanup is a precondition of the following close.
  EXPECT_TRUE(chain.KeysUnder(prefix::kEpochWeight).empty());
  EXPECT_EQ(GetEpochState(chain.K(), c)->value.EpochID, "epoch_2");
  EXPECT_EQ(*RequireVestingLiability(chain.K(), c), 1'000'003);  // built by the pay pass
  // The judge pass gave every miner a fresh retrieval state (none had one), judging nothing.
  EXPECT_EQ(chain.KeysUnder(prefix::kRetrievalState).size(), 501u);
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_retrieval_window_judged").empty());
}

TEST(EpochDistributionTest, ABudgetWithoutWeightedMinersGoesBackToTheStoragePool) {
  EmissionChain chain;
  Params p = RoundReleaseParams();
  p.EpochIntervalSeconds = 100;
  chain.Genesis(p, core::BigInt(1'000), core::BigInt(0), core::BigInt(0), core::BigInt(0));
  {
    chain::Context c = chain.Ctx();
    ASSERT_TRUE(EnsureEpochState(chain.K(), c, kChainTime).has_value());
    ASSERT_TRUE(SetEpochMiningBudget(chain.K(), c, "epoch_1", core::BigInt(77), core::BigInt(0))
                    .has_value());
  }
  chain.SetGen(GenState(1, true));
  chain::Context c = chain.Ctx(kChainTime + 100);
  auto r = ProcessEpochBlock(chain.K(), c, kChainTime + 100);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->Closed);
  auto pools = RequireEmissionPools(chain.K(), c);
  // The unspent 77 returns to the pool it was budgeted from: 1000 + 77 = 1077. With no miner to
  // weigh, pay or judge, the close starts and seals in a single block.
  EXPECT_EQ(*pools->StoragePoolRemaining, 1'077);
  const auto sealed = chain.EventsOf("ostrel.storage_epoch_distribution");
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_EQ(Attr(sealed[0], "distributed_wei"), "0");
  EXPECT_EQ(Attr(sealed[0], "miners"), "0");
}

// The start's refusals, each with its text, and none of them leaves a record behind.
TEST(EpochDistributionTest, StartRefusalsLeaveNoRecord) {
  struct Case {
    const char* name;
    std::string epoch;
    std::function<void(const Keeper&, chain::Context&)> prepare;
    std::string error;
  };
  // Each case breaks a different rule of the start: weight rows and a non-zero reserve may exist
  // only beside a distribution record, and a budget already held by epoch_8 means that epoch_7 was
  // closed before. Starting anyway could pay the same epoch twice or mix in stale weights.
  const Case cases[] = {
      {"an orphan weight row", "epoch_7",
       [](const Keeper& k, chain::Context& c) {
         ASSERT_TRUE(k.store(c).Set(EpochWeightKey(3), core::Bytes{1}).has_value());
       },
       "epoch distribution: orphan weight row b00000000000000003 without a close cursor"},
      {"a frozen liability", "epoch_7",
       [](const Keeper& k, chain::Context& c) {
         ASSERT_TRUE(SetEpochMiningBudget(k, c, "epoch_7", core::BigInt(10), core::BigInt(4)));
       },
       "epoch distribution epoch_7: frozen liability 4 requires its existing close cursor"},
      {"a budget of the successor", "epoch_7",
       [](const Keeper& k, chain::Context& c) {
         ASSERT_TRUE(SetEpochMiningBudget(k, c, "epoch_8", core::BigInt(10), core::BigInt(0)));
       },
       "epoch distribution epoch_7: budget already belongs to sealed successor epoch_8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmissionChain chain;
    chain.StoreParams(RoundReleaseParams());
    chain::Context ctx = chain.Ctx();
    c.prepare(chain.K(), ctx);
    auto r = startEpochDistribution(chain.K(), ctx, c.epoch);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
    auto d = EpochDistributionInFlight(chain.K(), ctx);
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->found);
  }
  // An epoch id that does not parse is refused before anything is read.
  EmissionChain chain;
  chain.StoreParams(RoundReleaseParams());
  chain::Context ctx = chain.Ctx();
  EXPECT_FALSE(startEpochDistribution(chain.K(), ctx, "epoch_x").has_value());
}

TEST(EpochDistributionTest, ADistributionOfAnotherEpochIsRefusedAndNothingChanges) {
  EmissionChain chain;
  chain.StoreParams(RoundReleaseParams());
  {
    chain::Context c = chain.Ctx();
    ASSERT_TRUE(startEpochDistribution(chain.K(), c, "epoch_7").has_value());
  }
  chain::Context c = chain.Ctx();
  // A distribution in flight has to finish under its own epoch id. The refusal must come before
  // any work, so the checks below find epoch_7 still recorded at the same pass and with the same
  // successor.
  auto r = runEpochDistribution(chain.K(), c, "epoch_8");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "epoch distribution epoch_7 is in flight; refusing to advance epoch_8");
  auto d = EpochDistributionInFlight(chain.K(), c);
  ASSERT_TRUE(d->found);
  EXPECT_EQ(d->value.EpochID, "epoch_7");
  EXPECT_EQ(d->value.Pass, kEpochPassJudge);  // a zero budget starts with the judge pass
  EXPECT_EQ(d->value.NextEpochID, "epoch_8");
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
