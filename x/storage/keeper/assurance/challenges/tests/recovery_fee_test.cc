// Recovery-proof fee advances: the cap, the per-epoch quota, the pool and the degraded miner.
#include <gtest/gtest.h>

#include <vector>

#include "x/storage/keeper/assurance/challenges/recovery_fee.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/types/records/state_free_duty.h"

namespace zelk::storage::keeper::testing {
namespace {

// Drives AdvanceRecoveryProofFee for one failing miner and follows each advance through the fee
// pool, the payout calls, the event and the miner's stored epoch-and-count record. The fixture
// sets a cap of 100, two advances an epoch, a pool of 1000 and epoch 4; tests then move one of
// these. A refused advance is a successful call that returns 0.
class RecoveryFixture : public ChallengeFixture {
 public:
  RecoveryFixture() {
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    p.RecoveryFeeAdvanceWei = core::BigInt(100);
    p.RecoveryFreeProofsPerEpoch = 2;
    EXPECT_TRUE(SetParams(k, ctx, p));
    AddStoringMiner(1, 1000, 0);
    Miner m = StoredMiner(1);
    m.ConsecutiveFailures = 2;
    EXPECT_TRUE(SetMiner(k, ctx, m));
    economics.reward_pools.StorageFeePool = core::BigInt(1000);
    SetEpoch(4);
  }
  void SetEpoch(uint64_t index) { economics.epoch = TestEpoch(index); }
  core::BigInt Advance(const core::BigInt& fee) {
    chain::Context ctx = Ctx();
    auto r = AdvanceRecoveryProofFee(k, ctx, Bech32(RosterAddress(1)), fee);
    EXPECT_TRUE(r) << r.error().Text();
    // -1 marks a call that returned an error, which keeps it apart from the 0 of a refusal.
    return r ? *r : core::BigInt(-1);
  }
};

TEST(RecoveryFee, TheCapAndTheQuotaPerEpoch) {
  RecoveryFixture f;
  // A fee above the cap is refused whole, not cut down to 100, and uses none of the quota: two
  // advances still follow.
  EXPECT_EQ(f.Advance(core::BigInt(101)), core::BigInt(0));
  EXPECT_EQ(f.Advance(core::BigInt(100)), core::BigInt(100));
  EXPECT_EQ(f.Advance(core::BigInt(40)), core::BigInt(40));
  EXPECT_EQ(f.Advance(core::BigInt(40)), core::BigInt(0));  // two a epoch
  // 1000 - 100 - 40 = 860; the two refusals took nothing.
  EXPECT_EQ(f.economics.reward_pools.StorageFeePool, core::BigInt(860));
  EXPECT_EQ(f.events.Events().back(), (chain::Event{"ostrel.storage.recovery_fee_advanced", {}}
                                           .Add("miner", Bech32(RosterAddress(1)))
                                           .Add("amount_wei", "40")
                                           .Add("epoch", "4")
                                           .Add("advances", "2")));
  // A new epoch restarts the count, so the miner's record becomes epoch 5 with 1 advance.
  f.SetEpoch(5);
  EXPECT_EQ(f.Advance(core::BigInt(40)), core::BigInt(40));
  auto raw = f.Store().Get(RecoveryProofAdvanceKey(1));
  ASSERT_TRUE(raw && raw->has_value());
  EXPECT_EQ(**raw, EncodeRecoveryProofAdvance(5, 1));
  // Three payouts for five requests: the refused ones must not reach the bank at all.
  const std::vector<fakes::EconomicsCall> paid = {
      {"PayOutInt", RosterAddress(1), core::BigInt(100), std::nullopt},
      {"PayOutInt", RosterAddress(1), core::BigInt(40), std::nullopt},
      {"PayOutInt", RosterAddress(1), core::BigInt(40), std::nullopt},
  };
  EXPECT_EQ(f.economics.calls, paid);
}

TEST(RecoveryFee, NothingForAHealthyMinerOrAShortPool) {
  RecoveryFixture f;
  // One short of the fee pays nothing, not the 99 there is; a pool equal to the fee is drained to
  // 0.
  f.economics.reward_pools.StorageFeePool = core::BigInt(99);
  EXPECT_EQ(f.Advance(core::BigInt(100)), core::BigInt(0));
  f.economics.reward_pools.StorageFeePool = core::BigInt(100);
  EXPECT_EQ(f.Advance(core::BigInt(100)), core::BigInt(100));
  EXPECT_EQ(f.economics.reward_pools.StorageFeePool, core::BigInt(0));

  Miner m = f.StoredMiner(1);
  m.ConsecutiveFailures = 0;
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(SetMiner(f.k, ctx, m));
  // Refills the pool so that the 0 below comes from the cleared failure count: 10 is under the cap
  // and one advance has been paid this epoch.
  f.economics.reward_pools.StorageFeePool = core::BigInt(1000);
  EXPECT_EQ(f.Advance(core::BigInt(10)), core::BigInt(0));
}

TEST(RecoveryFee, AFailedPaymentRestoresTheLedgerAndIsLogged) {
  RecoveryFixture f;
  // The payout error does not reach the caller: the call still succeeds with 0, and the error
  // shows in the log line.
  f.economics.failures.FailOn("PayOutInt", core::Error::New("bank refused"));
  EXPECT_EQ(f.Advance(core::BigInt(50)), core::BigInt(0));
  EXPECT_EQ(f.economics.reward_pools.StorageFeePool, core::BigInt(1000));
  ASSERT_FALSE(f.logger.Lines().empty());
  const chain::CapturingLogger::Line want{
      chain::LogLevel::kError,
      "recovery fee advance failed",
      {{"miner", Bech32(RosterAddress(1))}, {"fee", "50"}, {"err", "bank refused"}}};
  EXPECT_EQ(f.logger.Lines().back(), want);
  // No record may remain, or the failed payment would use up one of the miner's advances for the
  // epoch.
  auto raw = f.Store().Get(RecoveryProofAdvanceKey(1));
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->has_value());
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
