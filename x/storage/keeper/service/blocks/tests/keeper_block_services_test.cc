// The keeper's block services call the keeper's own operations: tokenomics genesis, the
// vesting liability check, the assurance sweeps, challenge and probe generation and the
// solvency check at heights divisible by 500.
#include "x/storage/keeper/service/blocks/keeper_block_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/types/params/params_defaults.h"

namespace zelk::storage::keeper::econtest {
namespace {

TEST(KeeperBlockServicesTest, TheAssuranceStepsRunTheKeepersSweeps) {
  // On a store with nothing due every sweep succeeds and changes nothing; the sweeps' own
  // tests cover what they do with due rows.
  EconomicsChain chain;
  // The object copies the keeper, whose pointers lead into `chain`, so `chain` is declared first
  // and destroyed last.
  KeeperBlockServices blocks(chain.K());
  chain::Context c = chain.Ctx();
  struct Case {
    std::string name;
    std::function<core::Status()> call;
  };
  // The lambdas capture `blocks` and `c` by reference, which holds because they are called only
  // within this test.
  const std::vector<Case> cases = {
      {"ExpireOverdueChallenges", [&] { return blocks.ExpireOverdueChallenges(c, kChainTime); }},
      {"SweepRepairTasks", [&] { return blocks.SweepRepairTasks(c, kChainTime, 64); }},
      {"SweepDeleteTasks", [&] { return blocks.SweepDeleteTasks(c, kChainTime, 64); }},
      {"SweepRetainedTasks", [&] { return blocks.SweepRetainedTasks(c, kChainTime, 64); }},
      {"SweepRetainedChallenges",
       [&] { return blocks.SweepRetainedChallenges(c, kChainTime, 256); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    core::Status s = tc.call();
    // EXPECT rather than ASSERT lets the remaining sweeps run after a failure. The streamed
    // error() is evaluated only when the check fails, so it is not read from a successful status.
    EXPECT_TRUE(s.has_value()) << s.error().Text();
  }
}

TEST(KeeperBlockServicesTest, GenesisTokenomicsFundsThePools) {
  EconomicsChain chain;
  // Exactly the sum of the amounts below: 1000 + 200 + 30 + 4 + 5 = 1239, so the funding account
  // must end at zero.
  chain.Fund(Acct(0x11), 1239);
  KeeperBlockServices blocks(chain.K());
  chain::Context c = chain.Ctx();
  Tokenomics t;
  t.FundingSource = Bech(Acct(0x11));
  t.StoragePool = core::BigInt(1000);
  t.ValidatorPool = core::BigInt(200);
  t.FoundationPool = core::BigInt(30);
  t.RetrievalPool = core::BigInt(4);
  t.Airdrop = core::BigInt(5);
  t.FoundationAddress = Bech(Acct(0x21));
  t.RetrievalAddress = Bech(Acct(0x22));
  t.AirdropAddress = Bech(Acct(0x33));
  auto done = blocks.InitTokenomics(c, t);
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  EXPECT_EQ(chain.Balance(Acct(0x11)), 0);
  // The four pools stay in the module account, 1000 + 200 + 30 + 4 = 1234, while the airdrop's 5
  // goes straight to its own address.
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 1234);
  EXPECT_EQ(chain.Balance(Acct(0x33)), 5);
  // The storage pool starts with its whole amount still to be released.
  EXPECT_EQ(RequireEmissionPools(chain.K(), c)->StoragePoolRemaining, core::BigInt(1000));

  // Without a bank the operation's own refusal comes back.
  EconomicsChain fresh;
  // This keeper has only a store key and the pause. It runs on a fresh chain with the same `t`, so
  // neither the earlier genesis nor the input can explain the refusal.
  KeeperBlockServices unbanked(*Keeper::New(fresh.store_key, &fresh.pause));
  chain::Context fc = fresh.Ctx();
  auto refused = unbanked.InitTokenomics(fc, t);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "tokenomics: bank keeper not wired");
}

TEST(KeeperBlockServicesTest, TheVestingLiabilityMustExist) {
  EconomicsChain chain;
  KeeperBlockServices blocks(chain.K());
  chain::Context c = chain.Ctx();
  auto missing = blocks.RequireVestingLiability(c);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "vesting liability aggregate is not initialized");
  // A stored liability of zero counts as initialized; only an absent one is refused.
  chain.InitVesting(0);
  EXPECT_TRUE(blocks.RequireVestingLiability(c).has_value());
}

// Without an open epoch the generation steps have nothing to do; the challenge step still
// needs the economics adapter.
TEST(KeeperBlockServicesTest, ChallengeAndProbeGenerationRunOverTheKeeper) {
  EconomicsChain chain;
  chain.StoreParams(DefaultParams());
  KeeperBlockServices blocks(chain.K());
  chain::Context c = chain.Ctx();
  auto challenged = blocks.ProcessStorageChallengeBlock(c);
  EXPECT_TRUE(challenged.has_value()) << challenged.error().Text();
  auto probed = blocks.ProcessRetrievalProbeBlock(c);
  EXPECT_TRUE(probed.has_value()) << probed.error().Text();

  // Shares the store of `chain`, parameters included, so the missing economics wiring is the only
  // difference from the calls that succeeded above.
  KeeperBlockServices bare(*Keeper::New(chain.store_key, &chain.pause));
  auto refused = bare.ProcessStorageChallengeBlock(c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "storage economics adapter is unavailable");
}

TEST(KeeperBlockServicesTest, TheSolvencyCheckRunsAtHeightsDivisibleBy500) {
  EconomicsChain chain;
  Params p = DefaultParams();
  // With this set, the mismatch has to come back as an error and not just as an event, which the
  // end of the test relies on.
  p.SolvencyHaltOnMismatch = true;
  chain.StoreParams(p);
  chain.InitVesting(0);
  KeeperBlockServices blocks(chain.K());
  // A due height with matching books passes, so the failure at 1000 comes from the extra wei
  // alone.
  chain::Context balanced = chain.Ctx(kChainTime, 500);
  ASSERT_TRUE(blocks.CheckSolvencyIfDue(balanced).has_value());

  // One wei that no ledger accounts for.
  chain.FundModule("storagev2", core::BigInt(1));
  // Both neighbours of 500 and the height just before 1000. The mismatch already exists, so
  // success here, with no event below, shows that the check did not run.
  for (int64_t height : {499, 501, 999}) {
    SCOPED_TRACE(height);
    chain::Context off = chain.Ctx(kChainTime, height);
    EXPECT_TRUE(blocks.CheckSolvencyIfDue(off).has_value());
  }
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_solvency_mismatch").empty());
  // 1000 is the next multiple of 500: assets 1 less liabilities 0 gives delta 1.
  chain::Context due = chain.Ctx(kChainTime, 1000);
  auto checked = blocks.CheckSolvencyIfDue(due);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().Text(), "storage solvency mismatch: assets 1, liabilities 0, delta 1");
  // The event is recorded once even though the call itself failed.
  ASSERT_EQ(chain.EventsOf("ostrel.storage_solvency_mismatch").size(), 1u);
  EXPECT_EQ(Attr(chain.EventsOf("ostrel.storage_solvency_mismatch")[0], "delta_wei"), "1");
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
