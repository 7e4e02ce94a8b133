#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/session_keys.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"
#include "x/storage/keeper/money/economics/charges.h"
#include "x/storage/keeper/money/economics/keeper_economics.h"
#include "x/storage/keeper/money/economics/release_sweep.h"
#include "x/storage/keeper/money/economics/session_economics.h"
#include "x/storage/keeper/money/economics/settlement.h"
#include "x/storage/keeper/money/economics/solvency.h"
#include "x/storage/keeper/money/economics/stakes.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"

namespace zelk::storage::keeper::econtest {
namespace {

Hash SolvencyId(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// A chain run through the module's money paths: genesis, miner stakes, intents created from an
// account and from an upload session, a finalisation with its release, an early termination,
// an unfinalised settlement and a mining reward claim.
class SolvencyScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    Params p = DefaultParams();
    p.FoundationShareBps = 0;
    p.ValidatorShareBps = 300;
    p.RetrievalShareBps = 300;
    p.EpochIntervalSeconds = 100;
    p.MinCancellationFee = core::BigInt(0);
    chain.StoreParams(p);
    chain.InitVesting(0);
    chain.Fund(Acct(0x10), 1'000'000);  // genesis funder
    chain.Fund(owner, 100'000);
    chain.Fund(Acct(0x47), 5'000);  // miner 7
    chain::Context c = chain.Ctx();

    Tokenomics t;
    t.FundingSource = Bech(Acct(0x10));
    t.StoragePool = core::BigInt(400'000);
    t.ValidatorPool = core::BigInt(300'000);
    t.FoundationPool = core::BigInt(200'000);
    t.RetrievalPool = core::BigInt(50'000);
    t.Airdrop = core::BigInt(1);
    t.FoundationAddress = Bech(Acct(0x61));
    t.RetrievalAddress = Bech(Acct(0x62));
    t.AirdropAddress = Bech(Acct(0x63));
    ASSERT_TRUE(InitTokenomics(chain.K(), c, t).has_value());

    ASSERT_TRUE(EscrowMinerStake(chain.K(), c, Acct(0x47), core::BigInt(3'000)).has_value());
    chain.StoreMiner(7, Acct(0x47), 3'000);

    // Intent A: created from the account, uploaded, finalised, half released.
    ASSERT_TRUE(ChargeCreate(chain.K(), c, owner, core::BigInt(10'001), core::BigInt(50)).has_value());
    Intent a;
    a.Status = kIntentStatusUploaded;
    a.LockedFee = core::BigInt(10'001);
    chain.StoreIntent(SolvencyId(0xA0), a);
    auto settled = SettleFinalize(chain.K(), c, "a0",
                                  {core::BigInt(10'001), core::BigInt(0), core::BigInt(9'401), 0,
                                   300, 300});
    ASSERT_TRUE(settled.has_value()) << settled.error().Text();
    a.Status = kIntentStatusFinalized;
    a.LockedFee = core::BigInt(0);
    a.PaidFee = core::BigInt(10'001);
    a.ReleaseTrancheCount = 1;
    chain.StoreIntent(SolvencyId(0xA0), a);
    DealReleaseTranche tranche;
    tranche.StartUnix = 1000;
    tranche.EndUnix = 1200;
    tranche.ReleaseEpochSeconds = 100;
    tranche.Total = core::BigInt(9'401);
    tranche.Released = core::BigInt(0);
    tranche.Shares = {{7, core::BigInt(9'401), core::BigInt(0)}};
    ASSERT_TRUE(SetDealReleaseTranche(chain.K(), c, SolvencyId(0xA0), 0, tranche).has_value());
    {
      auto store = chain.K().store(c);
      ASSERT_TRUE(store.Set(DeferredReleaseKey(1100, SolvencyId(0xA0)), core::Bytes{1}).has_value());
    }
    chain::Context at1100 = chain.Ctx(1100);
    ASSERT_EQ(*ReleaseDeferredMinerFees(chain.K(), at1100, 1100), 4'700);

    // The miner claims 1000 of its vested reward: paid out, the liability falls with it.
    ASSERT_TRUE(payOutInt(chain.K(), c, Acct(0x47), core::BigInt(1'000)).has_value());
    ASSERT_TRUE(adjustVestingLiability(chain.K(), c, core::BigInt(-1'000)).has_value());

    // Early termination of A: 10% of its paid fee to the fee sink, the rest refunded.
    auto tranches = dealReleaseTranches(chain.K(), c, SolvencyId(0xA0));
    ASSERT_TRUE(tranches.has_value());
    auto ended = TerminateFinalized(chain.K(), c, "a0", a, *tranches, 1000);
    ASSERT_TRUE(ended.has_value()) << ended.error().Text();
    ASSERT_TRUE(RefundUnfinalized(chain.K(), c, owner, ended->refund).has_value());
    ASSERT_TRUE(deleteDealReleaseState(chain.K(), c, SolvencyId(0xA0), 1).has_value());
    a.Status = kIntentStatusTerminated;
    chain.StoreIntent(SolvencyId(0xA0), a);

    // An upload session with an agent and gas, and intent B created from it, still open.
    Hash session_id = SolvencyId(0x5E);
    ASSERT_TRUE(ChargeSessionCreate(chain.K(), c, owner, core::BigInt(5'000), core::BigInt(700))
                    .has_value());
    auto gas = FundSessionGas(chain.K(), c, session_id, agent, core::BigInt(700),
                              kChainTime + 86'400);
    ASSERT_TRUE(gas.has_value()) << gas.error().Text();
    ASSERT_TRUE(ChargeSessionIntent(chain.K(), c, core::BigInt(2'000), core::BigInt(30)).has_value());
    UploadSession s;
    s.SchemaVersion = 2;
    s.Owner = owner;
    s.Agent = agent;
    s.GasAccount = *gas;
    s.Status = kSessionStatusActive;
    s.TotalLocked = core::BigInt(5'700);
    s.FeeRemaining = core::BigInt(5'000 - 2'030);
    s.GasBudget = core::BigInt(700);
    s.FeeSnapshot.SchemaVersion = 2;
    StoreSession(session_id, s);
    Intent b;
    b.Status = kIntentStatusCommitting;
    b.LockedFee = core::BigInt(2'000);
    chain.StoreIntent(SolvencyId(0xB0), b);
    // The agent spends 40 of the gas on fees: both sides of the books fall alike.
    auto spent = *chain::Coins::Of(kDenom, chain::Int(40));
    ASSERT_TRUE(chain.bank.SendCoins(c, *gas, Acct(0x99), spent).has_value());

    // Intent C: created from the account, ended before finalisation with one miner's receipts.
    ASSERT_TRUE(ChargeCreate(chain.K(), c, owner, core::BigInt(1'000), core::BigInt(0)).has_value());
    Intent cc;
    cc.Status = kIntentStatusPending;
    cc.LockedFee = core::BigInt(1'000);
    cc.Policy.VoluntaryCancellationFeeBPS = 500;
    chain.StoreIntent(SolvencyId(0xC0), cc);
    auto unfinalized = SettleUnfinalized(chain.K(), c, "c0", cc, std::nullopt, true, {{7, 2}},
                                         {{7, Acct(0x47)}});
    ASSERT_TRUE(unfinalized.has_value());
    ASSERT_TRUE(RefundUnfinalized(chain.K(), c, owner, unfinalized->refund).has_value());
    cc.Status = kIntentStatusTerminated;
    cc.LockedFee = core::BigInt(0);
    chain.StoreIntent(SolvencyId(0xC0), cc);
  }

  void StoreSession(const Hash& id, const UploadSession& s) {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    auto encoded = EncodeUploadSession(s);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    ASSERT_TRUE(store.Set(UploadSessionKey(id), *encoded).has_value());
    // A session index row, which the report passes over.
    core::Bytes index(2 + s.GasAccount.size());
    index[0] = prefix::kUploadSessions;
    index[1] = prefix::kSessionGasAccount;
    std::copy(s.GasAccount.begin(), s.GasAccount.end(), index.begin() + 2);
    ASSERT_TRUE(store.Set(index, core::Bytes(id.begin(), id.end())).has_value());
  }

  core::BigInt Component(const SolvencyReport& r, std::string_view name) {
    for (const SolvencyComponent& c : r.Components) {
      if (c.Name == name) return c.Amount;
    }
    ADD_FAILURE() << "no component " << name;
    return -1;
  }

  EconomicsChain chain;
  const Address owner = Acct(0x0E);
  const Address agent = Acct(0x0A);
};

TEST_F(SolvencyScenario, TheBooksBalanceAfterEveryMoneyPath) {
  chain::Context c = chain.Ctx();
  auto report = BuildSolvencyReport(chain.K(), c);
  ASSERT_TRUE(report.has_value()) << report.error().Text();
  EXPECT_TRUE(report->Balanced) << "delta " << report->Delta.str();
  EXPECT_EQ(report->Delta, 0);
  ASSERT_EQ(report->Components.size(), 15u);
  EXPECT_EQ(report->Components[10].Name, "vesting_liability");
  EXPECT_EQ(report->Components[11].Name, "open_intent_escrow");
  EXPECT_EQ(Component(*report, "open_intent_escrow"), 2'000);
  EXPECT_EQ(Component(*report, "upload_session_fee"), 2'970);
  EXPECT_EQ(Component(*report, "upload_session_gas"), 660);
  EXPECT_EQ(report->ExternalAssets, 660);
  EXPECT_EQ(Component(*report, "miner_stakes"), 3'000);
  EXPECT_EQ(Component(*report, "vesting_liability"), 3'700);
  EXPECT_EQ(Component(*report, "storage_fee_pool"), 80);
  EXPECT_EQ(Component(*report, "pending_miner_release"), 0);
  EXPECT_EQ(Component(*report, "emission_storage"), 400'000);
  // Figures the bank holds, independently of the ledgers.
  EXPECT_EQ(report->ModuleBalance, chain.ModuleBalance("storagev2"));
  EXPECT_EQ(report->FeePoolBalance, 80);
  EXPECT_EQ(chain.Balance(Address{}), 1'000);  // the early-termination fee in the fee sink

  ASSERT_TRUE(CheckSolvencyIfDue(chain.K(), c).has_value());
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_solvency_mismatch").empty());
}

TEST_F(SolvencyScenario, OneWeiOfSurplusIsAMismatch) {
  chain.FundModule("storagev2", core::BigInt(1));
  chain::Context c = chain.Ctx(kChainTime, 1000);
  auto report = BuildSolvencyReport(chain.K(), c);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Delta, 1);
  EXPECT_FALSE(report->Balanced);
  ASSERT_TRUE(CheckSolvencyIfDue(chain.K(), c).has_value());  // the halt switch is off
  auto ev = chain.EventsOf("ostrel.storage_solvency_mismatch");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Attr(ev[0], "delta_wei"), "1");
  EXPECT_EQ(Attr(ev[0], "liabilities_wei"), report->Liabilities.str());
  ASSERT_FALSE(chain.logger.Lines().empty());
  EXPECT_EQ(chain.logger.Lines().back().message, "storage solvency mismatch");
  // Heights off the 500 grid do not check.
  chain::Context off = chain.Ctx(kChainTime, 1001);
  ASSERT_TRUE(CheckSolvencyIfDue(chain.K(), off).has_value());
  EXPECT_EQ(chain.EventsOf("ostrel.storage_solvency_mismatch").size(), 1u);
}

TEST_F(SolvencyScenario, OneWeiOfShortfallHaltsWhenAskedTo) {
  Params p = DefaultParams();
  p.SolvencyHaltOnMismatch = true;
  chain.StoreParams(p);
  chain::Context c = chain.Ctx(kChainTime, 500);
  // One wei leaves the escrow with no ledger told.
  ASSERT_TRUE(payOutInt(chain.K(), c, Acct(0x99), core::BigInt(1)).has_value());
  auto report = BuildSolvencyReport(chain.K(), c);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Delta, -1);
  auto checked = CheckSolvencyIfDue(chain.K(), c);
  ASSERT_FALSE(checked.has_value());
  const core::BigInt assets = report->ModuleBalance + report->FeePoolBalance +
                              report->ExternalAssets;
  EXPECT_EQ(checked.error().Text(), "storage solvency mismatch: assets " + assets.str() +
                                        ", liabilities " + report->Liabilities.str() +
                                        ", delta -1");
  EXPECT_EQ(Attr(chain.EventsOf("ostrel.storage_solvency_mismatch").at(0), "delta_wei"), "-1");
}

TEST(EconomicsSolvencyTest, MalformedRowsFailTheReport) {
  EconomicsChain chain;
  chain.InitVesting(0);
  chain::Context c = chain.Ctx();
  {
    auto store = chain.K().store(c);
    core::Bytes short_row{prefix::kUploadSessions, prefix::kRecord, 1, 2};
    ASSERT_TRUE(store.Set(short_row, core::Bytes{0}).has_value());
  }
  auto report = BuildSolvencyReport(chain.K(), c);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().Text(), "solvency: malformed session row key 96010102");
  EconomicsChain fresh;
  chain::Context f = fresh.Ctx();
  EXPECT_EQ(BuildSolvencyReport(fresh.K(), f).error().Text(),
            "solvency vesting liability: vesting liability aggregate is not initialized");
}

// The escrow still held is read from the index of open intents, which the intents' writes keep:
// an intent counts while pending, committing or uploaded, and stops counting once it leaves
// those; the read costs the same gas however many finished intents the chain has stored.
TEST(EconomicsSolvencyTest, TheEscrowReadCostsWhatIsOpenNotEveryIntentEverStored) {
  std::vector<chain::Gas> gas;
  for (const int finished : {10, 400}) {
    SCOPED_TRACE(finished);
    EconomicsChain chain;
    const struct {
      uint8_t status;
      int64_t locked;
    } open[] = {{kIntentStatusPending, 1}, {kIntentStatusCommitting, 2}, {kIntentStatusUploaded, 4}};
    uint8_t id = 1;
    for (const auto& o : open) {
      Intent in;
      in.Status = o.status;
      in.LockedFee = core::BigInt(o.locked);
      chain.StoreIntent(SolvencyId(id++), in);
    }
    // Moved through the open statuses to finalised: it leaves the escrow.
    Intent moved;
    moved.LockedFee = core::BigInt(64);
    for (uint8_t status : {kIntentStatusPending, kIntentStatusUploaded, kIntentStatusFinalized}) {
      moved.Status = status;
      chain.StoreIntent(SolvencyId(0xEE), moved);
    }
    for (int i = 0; i < finished; ++i) {
      Intent done;
      done.Status = i % 2 == 0 ? kIntentStatusFinalized : kIntentStatusTerminated;
      done.LockedFee = core::BigInt(8);
      Hash h = SolvencyId(0x77);
      h[0] = static_cast<uint8_t>(i >> 8);
      h[1] = static_cast<uint8_t>(i);
      chain.StoreIntent(h, done);
    }
    chain::GasMeter meter(10'000'000);
    chain::Context c = chain.Ctx().WithGasMeter(meter);
    auto escrow = openIntentLiabilities(chain.K(), c);
    ASSERT_TRUE(escrow.has_value()) << escrow.error().Text();
    EXPECT_EQ(*escrow, core::BigInt(7));
    gas.push_back(meter.Consumed());
  }
  EXPECT_EQ(gas[0], gas[1]);
}

// The solvency report reads the epoch budget as the economics port does: an empty record is the
// zero budget for both, an undecodable one an error for both.
TEST(EconomicsSolvencyTest, TheReportAndThePortReadTheEpochBudgetAlike) {
  struct Case {
    std::string name;
    core::Bytes value;
    bool readable;
  };
  const std::vector<Case> cases = {{"empty", {}, true}, {"garbage", {0xFF, 0xFF, 0x01}, false}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EconomicsChain chain;
    chain.InitVesting(0);
    chain::Context c = chain.Ctx();
    ASSERT_TRUE(chain.K().store(c).Set(EpochMiningBudgetKey(), t.value).has_value());
    KeeperEconomics port(chain.K());
    auto read = port.GetEpochMiningBudget(c);
    auto report = BuildSolvencyReport(chain.K(), c);
    EXPECT_EQ(read.has_value(), t.readable);
    EXPECT_EQ(report.has_value(), t.readable) << (report ? "" : report.error().Text());
    if (t.readable) {
      EXPECT_EQ(*read, ZeroEpochMiningBudget());
    }
  }
}

// A vesting liability record that does not decode is an error, and a change of the liability
// leaves it as it is instead of writing 0 over it.
TEST(EconomicsVestingLiabilityTest, ACorruptTotalIsAnErrorNeverZero) {
  EconomicsChain chain;
  chain.InitVesting(0);
  chain::Context c = chain.Ctx();
  const core::Bytes corrupt = {0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(chain.K().store(c).Set(VestingLiabilityKey(), corrupt).has_value());
  auto read = GetVestingLiability(chain.K(), c);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Text().starts_with("vesting liability: ")) << read.error().Text();
  EXPECT_FALSE(adjustVestingLiability(chain.K(), c, core::BigInt(5)).has_value());
  EXPECT_EQ(**chain.K().store(c).Get(VestingLiabilityKey()), corrupt);
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
