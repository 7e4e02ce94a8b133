/*
 * Checks how money enters the storage module and how some of it leaves: genesis funding of the
 * emission pools, charges to payers, miner stakes, relayer reimbursement, beneficiary payouts, and
 * the quotes and policies derived from the parameters. The tests fund accounts with amounts chosen
 * so that a step runs out exactly where intended, then compare bank balances, ledgers, stored rows
 * and events. The rule behind most of them is that a refused operation leaves no partial transfer,
 * booking or event behind. Locked fees and stakes sit in storagev2, while service fees sit in
 * storagev2_fee_pool and are booked in StorageFeePool.
 */
#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "x/storage/keeper/money/economics/charges.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/quotes.h"
#include "x/storage/keeper/money/economics/stakes.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"

namespace zelk::storage::keeper::econtest {
namespace {

// Returns the raw bytes of a row as text. A failed read and a missing row both give "<absent>",
// while a row with an empty value gives an empty string, so the two stay distinguishable.
std::string StoredText(EconomicsChain& chain, const core::Bytes& key) {
  chain::Context c = chain.Ctx();
  auto store = chain.K().store(c);
  auto raw = store.Get(key);
  if (!raw.has_value() || !raw->has_value()) return "<absent>";
  return std::string((*raw)->begin(), (*raw)->end());
}

// The four pools add up to 1000 + 200 + 30 + 4 = 1234 and the airdrop adds 5, so a funder needs
// 1239. The tests rely on these totals, so changing one figure means changing their balances too.
Tokenomics GenesisFigures(const Address& funder) {
  Tokenomics t;
  t.FundingSource = Bech(funder);
  t.StoragePool = core::BigInt(1000);
  t.ValidatorPool = core::BigInt(200);
  t.FoundationPool = core::BigInt(30);
  t.RetrievalPool = core::BigInt(4);
  t.Airdrop = core::BigInt(5);
  // Given in hex form on purpose, unlike the other recipients: genesis has to accept it and store
  // the bech32 text of the same address.
  t.FoundationAddress = "0x" + std::string(40, 'A');
  t.RetrievalAddress = Bech(Acct(0x22));
  t.AirdropAddress = Bech(Acct(0x33));
  return t;
}

TEST(EconomicsTokenomicsTest, GenesisFundsThePoolsPaysTheAirdropAndRecordsRecipients) {
  EconomicsChain chain;
  // Exactly the total needed, so the funder must end at 0. The 5 for the airdrop goes on to its
  // recipient and does not count towards the 1234 left in the module account.
  chain.Fund(Acct(0x11), 1239);
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(InitTokenomics(chain.K(), c, GenesisFigures(Acct(0x11))).has_value());

  EXPECT_EQ(chain.Balance(Acct(0x11)), 0);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 1234);
  EXPECT_EQ(chain.Balance(Acct(0x33)), 5);
  auto pools = RequireEmissionPools(chain.K(), c);
  ASSERT_TRUE(pools.has_value());
  EXPECT_EQ(*pools, (EmissionPools{core::BigInt(1000), core::BigInt(200), core::BigInt(30),
                                   core::BigInt(4)}));
  EXPECT_EQ(StoredText(chain, FoundationAddressKey()), Bech(Acct(0xAA)));
  EXPECT_EQ(StoredText(chain, RetrievalAddressKey()), Bech(Acct(0x22)));
  EXPECT_EQ(StoredText(chain, AirdropAddressKey()), Bech(Acct(0x33)));
  EXPECT_EQ(StoredText(chain, TokenomicsMarkerKey()), std::string(1, '\x01'));

  // A second genesis step, with other figures, changes nothing.
  Tokenomics again = GenesisFigures(Acct(0x11));
  again.StoragePool = core::BigInt(1);
  // The funder holds nothing by now, and these figures would still need 235 for the pools and 5
  // for the airdrop. The call can succeed only because it returns before moving money.
  ASSERT_TRUE(InitTokenomics(chain.K(), c, again).has_value());
  EXPECT_EQ(RequireEmissionPools(chain.K(), c)->StoragePoolRemaining, core::BigInt(1000));
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 1234);
}

// Each refusal is checked for a full rollback: the funder keeps its money, the module account
// stays at 0, and neither the pools ledger nor the marker exists.
TEST(EconomicsTokenomicsTest, RefusedGenesisLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(Tokenomics&)> change;
    int64_t funds;
    std::string error;
  };
  // The airdrop address is required even when the airdrop is 0. In the third case 1234 covers the
  // pools exactly, so the failure comes at the airdrop payment, after the pools have taken the
  // money, which makes it the case that really tests the undoing of earlier transfers.
  const std::vector<Case> cases = {
      {"empty airdrop address", [](Tokenomics& t) { t.AirdropAddress = ""; t.Airdrop = core::BigInt(0); },
       1239, "tokenomics: airdrop recipient: empty address"},
      {"negative validator pool", [](Tokenomics& t) { t.ValidatorPool = core::BigInt(-5); }, 1239,
       "tokenomics: negative funding amount -5"},
      {"airdrop beyond the funds", [](Tokenomics&) {}, 1234,
       "tokenomics: pay airdrop: spendable balance 0aost is smaller than 5aost: insufficient funds"},
      {"bad foundation text", [](Tokenomics& t) { t.FoundationAddress = "nothing"; }, 1239,
       "tokenomics: foundation recipient: invalid address \"nothing\": "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EconomicsChain chain;
    chain.Fund(Acct(0x11), tc.funds);
    Tokenomics t = GenesisFigures(Acct(0x11));
    tc.change(t);
    chain::Context c = chain.Ctx();
    auto done = InitTokenomics(chain.K(), c, t);
    ASSERT_FALSE(done.has_value());
    // Compares just the beginning of the text, because the invalid address case goes on with the
    // address parser's own detail after the last colon.
    EXPECT_EQ(done.error().Text().substr(0, tc.error.size()), tc.error);
    EXPECT_EQ(chain.Balance(Acct(0x11)), tc.funds);
    EXPECT_EQ(chain.ModuleBalance("storagev2"), 0);
    EXPECT_EQ(RequireEmissionPools(chain.K(), c).error().Text(),
              "emission pools ledger is not initialized");
    // A marker or ledger that outlived the refusal would describe pools with no money behind them.
    EXPECT_EQ(StoredText(chain, TokenomicsMarkerKey()), "<absent>");
  }
}

// Shares round down: 10001 at 1000, 500 and 250 bps gives 1000.1, 500.05 and 250.025, so 1000, 500
// and 250. The remainder is found by subtraction, 10001 - 1750 = 8251, so the four parts add up to
// the fee whatever the rounding drops.
TEST(EconomicsChargesTest, SplitFeeSharesKeepsTheDustWithTheMiners) {
  Params p = DefaultParams();
  p.FoundationShareBps = 1000;
  p.ValidatorShareBps = 500;
  p.RetrievalShareBps = 250;
  FeeShares s = splitFeeShares(core::BigInt(10001), p);
  EXPECT_EQ(s.foundation, 1000);
  EXPECT_EQ(s.validator, 500);
  EXPECT_EQ(s.retrieval, 250);
  EXPECT_EQ(s.remainder, 8251);
  p.FoundationShareBps = p.ValidatorShareBps = p.RetrievalShareBps = 0;
  EXPECT_EQ(splitFeeShares(core::BigInt(10001), p).remainder, 10001);
}

TEST(EconomicsChargesTest, ChargesAreAllOrNothing) {
  EconomicsChain chain;
  chain.Fund(Acct(1), 150);
  chain::Context c = chain.Ctx();
  // Taken after the funding, so that a difference later on can come only from the refused charge.
  const size_t events_before = chain.events.Events().size();
  // The payer covers the lock (100) but not the service fee as well (60).
  auto charged = ChargeCreate(chain.K(), c, Acct(1), core::BigInt(100), core::BigInt(60));
  ASSERT_FALSE(charged.has_value());
  EXPECT_TRUE(charged.error().Is(kErrInsufficientFunds));
  // The spendable balance of 50 shows that the lock of 100 had already been taken when the service
  // fee failed, so the unchanged balances below prove a rollback and not merely an early check.
  // The phrase at the end appears twice because the bank's own text is kept in front of the
  // module's error code.
  EXPECT_EQ(charged.error().Text(),
            "service fee: spendable balance 50aost is smaller than 60aost: insufficient funds: "
            "insufficient funds");
  EXPECT_EQ(chain.Balance(Acct(1)), 150);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 0);
  EXPECT_EQ(chain.ModuleBalance("storagev2_fee_pool"), 0);
  EXPECT_EQ(chain.Pools(), ZeroRewardPools());
  EXPECT_EQ(chain.events.Events().size(), events_before);

  ASSERT_TRUE(ChargeCreate(chain.K(), c, Acct(1), core::BigInt(100), core::BigInt(5)).has_value());
  // 150 - 100 - 5 = 45. The lock and the fee go to different module accounts, and the fee is also
  // booked in the pools ledger, where a later reimbursement draws on it.
  EXPECT_EQ(chain.Balance(Acct(1)), 45);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 100);
  EXPECT_EQ(chain.ModuleBalance("storagev2_fee_pool"), 5);
  EXPECT_EQ(chain.Pools().StorageFeePool, core::BigInt(5));
  auto fee_events = chain.EventsOf("ostrel.storage.service_fee");
  ASSERT_EQ(fee_events.size(), 1u);
  EXPECT_EQ(Attr(fee_events[0], "payer"), Bech(Acct(1)));
  EXPECT_EQ(Attr(fee_events[0], "amount_wei"), "5");

  // A zero service fee locks alone and announces nothing.
  ASSERT_TRUE(ChargeCreate(chain.K(), c, Acct(1), core::BigInt(40), core::BigInt(0)).has_value());
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 140);
  EXPECT_EQ(chain.EventsOf("ostrel.storage.service_fee").size(), 1u);

  // A zero lock with a service fee charges the fee alone.
  ASSERT_TRUE(ChargeCreate(chain.K(), c, Acct(1), core::BigInt(0), core::BigInt(2)).has_value());
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 140);
  EXPECT_EQ(chain.ModuleBalance("storagev2_fee_pool"), 7);
  EXPECT_EQ(chain.Balance(Acct(1)), 3);

  // A renewal that cannot pay its service fee leaves the renewal lock undone too.
  auto renewed = ChargeRenew(chain.K(), c, Acct(1), core::BigInt(1), core::BigInt(10));
  ASSERT_FALSE(renewed.has_value());
  // The lock of 1 was affordable from the 3 left, unlike the fee of 10, so an unchanged balance
  // means the lock was taken back.
  EXPECT_EQ(chain.Balance(Acct(1)), 3);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 140);
}

// The account has no money on this chain, so an invalid amount must be rejected before a transfer
// is tried; otherwise the error would be about insufficient funds instead of an invalid request.
TEST(EconomicsChargesTest, ValidationRefusalsCarryTheirCodes) {
  EconomicsChain chain;
  chain::Context c = chain.Ctx();
  struct Case {
    const char* name;
    core::Status got;
    std::string text;
  };
  // The calls run while this list is being built, and the loop just inspects the stored results.
  // Zero is refused for a top-up, a stake and a reimbursement, which must be positive, while the
  // other operations here refuse negative or unset amounts.
  const std::vector<Case> cases = {
      {"renewal with a negative fee",
       ChargeRenew(chain.K(), c, Acct(1), core::BigInt(1), core::BigInt(-1)),
       "invalid renewal charge: invalid request"},
      {"unset lifecycle fee", ChargeLifecycleService(chain.K(), c, Acct(1), std::nullopt),
       "invalid lifecycle service fee: invalid request"},
      {"negative collection fee",
       ChargeCollectionService(chain.K(), c, Acct(1), core::BigInt(-2)),
       "invalid collection service fee: invalid request"},
      {"zero top-up", ChargePermanentTopUp(chain.K(), c, Acct(1), core::BigInt(0)),
       "permanent top-up must be positive: invalid request"},
      {"zero stake", EscrowMinerStake(chain.K(), c, Acct(1), core::BigInt(0)),
       "invalid miner stake amount: invalid request"},
      {"negative payout", PayOutMinerStake(chain.K(), c, Acct(1), core::BigInt(-1)),
       "invalid miner payout amount: invalid request"},
      {"negative refund", RefundUnfinalized(chain.K(), c, Acct(1), core::BigInt(-1)),
       "invalid unfinalized refund: invalid request"},
      {"zero reimbursement", ReimburseRelayer(chain.K(), c, Acct(1), core::BigInt(0)),
       "reimburse amount must be positive: invalid request"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_FALSE(tc.got.has_value());
    EXPECT_EQ(tc.got.error().Text(), tc.text);
    EXPECT_TRUE(tc.got.error().Is(kErrInvalidRequest));
  }
  // Zero payouts and refunds succeed and move nothing.
  EXPECT_TRUE(PayOutMinerStake(chain.K(), c, Acct(1), core::BigInt(0)).has_value());
  EXPECT_TRUE(RefundUnfinalized(chain.K(), c, Acct(1), core::BigInt(0)).has_value());
  EXPECT_TRUE(ChargeLifecycleService(chain.K(), c, Acct(1), core::BigInt(0)).has_value());
  // Covers the whole test: the refused calls above, as well as the zero amounts, must have emitted
  // nothing.
  EXPECT_TRUE(chain.events.Events().empty());
}

// Staking 50 out of 70 leaves 20, so a further 21 fails by one unit and must leave the first stake
// in place. Paying back 30 then gives 20 + 30 = 50 in the account and 50 - 30 = 20 in escrow.
TEST(EconomicsChargesTest, StakesMoveBothWays) {
  EconomicsChain chain;
  chain.Fund(Acct(4), 70);
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(EscrowMinerStake(chain.K(), c, Acct(4), core::BigInt(50)).has_value());
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 50);
  auto over = EscrowMinerStake(chain.K(), c, Acct(4), core::BigInt(21));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kErrInsufficientFunds));
  EXPECT_EQ(over.error().Text(),
            "spendable balance 20aost is smaller than 21aost: insufficient funds: insufficient "
            "funds");
  ASSERT_TRUE(PayOutMinerStake(chain.K(), c, Acct(4), core::BigInt(30)).has_value());
  EXPECT_EQ(chain.Balance(Acct(4)), 50);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 20);
}

// The limit is the amount booked in the StorageFeePool ledger, as the wording of the error shows.
// With 7 booked, 8 is refused and exactly 7 is allowed, and that payout must bring the ledger and
// the bank balance to 0 together. If they fell apart, the solvency report would no longer balance.
TEST(EconomicsChargesTest, ReimbursementIsBoundByTheBookedFeePool) {
  EconomicsChain chain;
  chain.Fund(Acct(1), 10);
  chain::Context c = chain.Ctx();
  auto unbooked = ReimburseRelayer(chain.K(), c, Acct(9), core::BigInt(1));
  ASSERT_FALSE(unbooked.has_value());
  EXPECT_EQ(unbooked.error().Text(), "fee pool liability: have 0, need 1: insufficient funds");
  ASSERT_TRUE(ChargeLifecycleService(chain.K(), c, Acct(1), core::BigInt(7)).has_value());
  auto over = ReimburseRelayer(chain.K(), c, Acct(9), core::BigInt(8));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kErrInsufficientFunds));
  EXPECT_EQ(over.error().Text(), "fee pool liability: have 7, need 8: insufficient funds");
  ASSERT_TRUE(ReimburseRelayer(chain.K(), c, Acct(9), core::BigInt(7)).has_value());
  EXPECT_EQ(chain.Balance(Acct(9)), 7);
  EXPECT_EQ(chain.ModuleBalance("storagev2_fee_pool"), 0);
  EXPECT_EQ(chain.Pools().StorageFeePool, core::BigInt(0));
}

TEST(EconomicsChargesTest, BeneficiariesWithoutARecipientStayUnpaid) {
  EconomicsChain chain;
  chain.FundModule("storagev2", core::BigInt(100));
  chain::Context c = chain.Ctx();
  {
    auto store = chain.K().store(c);
    // Just the foundation's address is recorded. The validator share goes to the fee_collector
    // module account and needs no row, which leaves the retrieval share of 30 as the one without a
    // recipient.
    ASSERT_TRUE(store.Set(FoundationAddressKey(), core::AsBytes(Bech(Acct(0x61)))).has_value());
  }
  auto paid = payFeeBeneficiaries(chain.K(), c, core::BigInt(10), core::BigInt(20),
                                  core::BigInt(30));
  ASSERT_TRUE(paid.has_value());
  // The total counts all three shares, 10 + 20 + 30, paid or not. A caller has to look at the
  // unpaid figure to learn how much was not handed out, because a missing recipient is not an
  // error.
  EXPECT_EQ(paid->total, 60);
  EXPECT_EQ(paid->unpaid, 30);
  EXPECT_EQ(chain.Balance(Acct(0x61)), 10);
  EXPECT_EQ(chain.ModuleBalance("fee_collector"), 20);
  auto releases = chain.EventsOf("ostrel.storage.release");
  // One release event per payment actually made, so the unpaid retrieval share has none.
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(Attr(releases[0], "pool"), "user_fee_foundation");
  EXPECT_EQ(Attr(releases[1], "pool"), "user_fee_validator");
  EXPECT_EQ(Attr(releases[1], "recipient"), chain::ModuleAddressBech32("fee_collector"));
  EXPECT_EQ(Attr(releases[1], "amount_wei"), "20");
}

TEST(EconomicsQuotesTest, QuotesAndPoliciesFollowTheParameters) {
  EconomicsChain chain;
  Params p = DefaultParams();
  p.EpochIntervalSeconds = 1;
  // An unset registration fee is read as 0 by MinerPolicy at the end of this test, whereas
  // ChargeLifecycleService refuses an unset amount.
  p.ServiceFees.MinerRegister = std::nullopt;
  chain.StoreParams(p);
  chain::Context c = chain.Ctx();
  auto zero = Quote(chain.K(), c, 0, 86400);
  ASSERT_TRUE(zero.has_value());
  // With a size of 0 nothing is added for stored data, so the fixed fee per intent is the whole
  // storage fee. The service fee covers the create, batch commit and finalise steps together,
  // quoted as one sum.
  EXPECT_EQ(*zero->storage_fee, *p.FixedFeePerIntent);
  EXPECT_EQ(*zero->service_fee,
            *p.ServiceFees.CreateIntent + *p.ServiceFees.BatchCommit + *p.ServiceFees.Finalize);
  // The two values lie just outside the accepted range. The upper limit of 3'153'600'000 itself is
  // still accepted, as the call after the loop shows.
  for (int64_t bad : {int64_t{0}, int64_t{3'153'600'001}}) {
    auto q = RenewQuote(chain.K(), c, 10, bad);
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().Text(), "invalid renewal duration: invalid request");
  }
  EXPECT_TRUE(RenewQuote(chain.K(), c, 10, 3'153'600'000).has_value());
  auto policy = FinalizePolicy(chain.K(), c);
  ASSERT_TRUE(policy.has_value());
  // The epoch interval set to 1 above comes through unchanged as the release epoch, so a very
  // short interval is not raised to some minimum.
  EXPECT_EQ(policy->release_epoch_seconds, 1);
  EXPECT_EQ(policy->permanent_window_seconds, 946'080'000);
  EXPECT_EQ(MinerPolicy(chain.K(), c)->register_fee, 0);
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
