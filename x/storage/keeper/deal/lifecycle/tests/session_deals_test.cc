// Lifecycle fees and refunds of intents created through an upload session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/deal/lifecycle/deal_economics.h"
#include "x/storage/keeper/deal/lifecycle/service_fees.h"
#include "x/storage/keeper/deal/lifecycle/tests/deal_fixture.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper::testing {
namespace {

core::BigInt SessionWei(int64_t v) { return core::BigInt(v); }

// The committed intent, created through a session of one planned intent whose snapshot
// freezes a terminate fee of 5 (the parameters now say 9) and a minimum cancellation fee of
// 1000; the session holds `remaining` of its fee budget.
class SessionDealFixture : public DealFixture {
 public:
  // Hides the base fixture's Seed, which SeedCommitted still reaches because it is a member of
  // DealFixture. SeedCommitted has to run first: the owner and the intent used below come from it.
  void Seed(int64_t remaining, uint8_t status = kSessionStatusActive) {
    SeedCommitted();
    // The current rates are all 9 and the snapshot's terminate fee is 5, so the amount charged
    // shows which of the two was used.
    economics.lifecycle_fees = LifecycleFees{SessionWei(9), SessionWei(9), SessionWei(9)};
    session_id.fill(0x5E);
    UploadSession s;
    s.SchemaVersion = 2;
    s.Owner = seeded.owner;
    s.Status = status;
    s.TotalLocked = SessionWei(20'000);
    s.FeeRemaining = SessionWei(remaining);
    s.GasBudget = SessionWei(0);
    s.RefundedFee = SessionWei(0);
    s.RefundedGas = SessionWei(0);
    s.FeeSnapshot.SchemaVersion = 2;
    s.FeeSnapshot.TerminateFee = SessionWei(5);
    s.FeeSnapshot.MinCancellationFee = SessionWei(1000);
    s.CreatedAtUnix = kNow - 10;
    s.ExpiresUnix = kNow + 10'000;
    // One intent planned, created and still open: when it ends, no slot is left and the session
    // closes.
    s.IntentCount = 1;
    s.OpenIntents = 1;
    s.PlannedIntents = 1;
    chain::Context ctx = Ctx();
    auto st = SetUploadSession(keeper, ctx, session_id, s);
    ASSERT_TRUE(st) << st.error().Text();
    Intent in = Read();
    // These two fields tie the intent to the session; the owners must match as well, as a test
    // below shows.
    in.HasSession = true;
    in.SessionID = session_id;
    in.Policy.VoluntaryCancellationFeeBPS = 500;  // 500 of 10000, raised to the minimum 1000
    Write(in);
  }
  UploadSession Session() {
    chain::Context ctx = Ctx();
    auto s = GetUploadSession(keeper, ctx, session_id);
    EXPECT_TRUE(s && s->found);
    return s && s->found ? s->value : UploadSession{};
  }
  Hash session_id{};
};

// Of the 10000 locked, the cancellation fee keeps 1000 and 9000 goes back to the session. The
// terminate fee of 5 comes out of the session's 100, not out of the locked fee.
TEST(SessionDeals, TheSessionPaysAtItsFrozenRatesAndTakesTheRefund) {
  SessionDealFixture f;
  f.Seed(100);
  chain::Context ctx = f.Ctx(kNow + 5);
  // The preview is taken before the termination and must name the same 5 that is then charged.
  EXPECT_EQ(*TerminateCharge(f.keeper, ctx, f.seeded.id), SessionWei(5));
  auto got = TerminateStorageWithEconomics(f.keeper, ctx, f.seeded.id, kNow + 5);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got->TotalCharged, SessionWei(5));
  EXPECT_EQ(*got->Compensation, SessionWei(1000));
  EXPECT_EQ(*got->RefundedFee, SessionWei(9000));
  const Intent in = f.Read();
  // 1000 kept and 9000 refunded make up the whole locked fee, so no wei is lost or made.
  EXPECT_EQ(*in.PaidFee + *in.RefundedFee, SessionWei(10'000));
  // The session paid 5, took the 9000 back, gave up its last slot and closed, refunding
  // 100 - 5 + 9000 to the owner.
  const UploadSession s = f.Session();
  EXPECT_EQ(s.Status, kSessionStatusClosed);
  EXPECT_EQ(s.OpenIntents, 0u);
  EXPECT_EQ(s.RefundedFee, Amount(SessionWei(9095)));
  const auto& calls = f.economics.calls;
  ASSERT_FALSE(calls.empty());
  // The session's charge carries an empty address, while the closing payout names the owner: 9095
  // of fees and 0 of gas, as the session had no gas budget.
  EXPECT_EQ(calls.front(), (fakes::EconomicsCall{"ChargeSessionLifecycleService", Address{},
                                                 SessionWei(5), std::nullopt}));
  EXPECT_EQ(calls.back(), (fakes::EconomicsCall{"CloseSessionEscrow", f.seeded.owner,
                                                SessionWei(9095), SessionWei(0)}));
  bool closed_event = false;
  for (const chain::Event& e : f.events.Events()) {
    closed_event |= e.type == "ostrel.storage_upload_session_closed";
  }
  EXPECT_TRUE(closed_event);
}

// The fee falls to the owner once the session is closed, but the snapshot still sets the price: 5,
// not the current 9.
TEST(SessionDeals, AClosedSessionLeavesTheFeeToTheOwner) {
  SessionDealFixture f;
  f.Seed(0, kSessionStatusClosed);
  Intent in = f.Read();
  in.LockedFee = SessionWei(0);
  f.Write(in);
  chain::Context ctx = f.Ctx(kNow + 5);
  auto charged = chargeLifecycleService(f.keeper, ctx, LifecycleServiceKind::kTerminate, in);
  ASSERT_TRUE(charged) << charged.error().Text();
  EXPECT_EQ(*charged, SessionWei(5));
  EXPECT_EQ(f.economics.calls,
            (std::vector<fakes::EconomicsCall>{
                {"ChargeLifecycleService", f.seeded.owner, SessionWei(5), std::nullopt}}));
}

// 4 wei cannot cover a fee of 5, and the owner is not charged for the difference: the termination
// is refused as a whole, with no row changed and no call to the economics adapter.
TEST(SessionDeals, ASessionShortOfTheFeeOrOfAnotherOwnerPaysNothing) {
  {
    SessionDealFixture f;
    f.Seed(4);
    const auto before = f.Dump();
    chain::Context ctx = f.Ctx(kNow + 5);
    auto got = TerminateStorageWithEconomics(f.keeper, ctx, f.seeded.id, kNow + 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "upload session record is invalid");
    EXPECT_EQ(f.Dump(), before);
    EXPECT_TRUE(f.economics.calls.empty());
  }
  {
    SessionDealFixture f;
    f.Seed(100);
    // The session still belongs to the seeded owner, so changing the intent's owner makes the two
    // disagree, and the charge is refused although 100 would cover it.
    Intent in = f.Read();
    in.Owner = Addr(0x0D);
    f.Write(in);
    chain::Context ctx = f.Ctx(kNow + 5);
    auto preview = TerminateCharge(f.keeper, ctx, f.seeded.id);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().Text(),
              "upload session record is invalid: session cannot pay lifecycle service fee");
  }
}

// A session-backed renewal priced by the snapshot: 1 wei per byte and day over 2000 bytes for a
// day is 2000, plus a renewal fee of 30.
TEST(SessionDeals, ARenewalMayUseTheSessionsLastWeiButNotOneMore) {
  // 2030 is exactly 2000 + 30 and must leave 0 in the session; 2029 is one short and must leave
  // the store as it was.
  for (int64_t remaining : {2030, 2029}) {
    SCOPED_TRACE(remaining);
    SessionDealFixture f;
    f.Seed(remaining);
    f.FinaliseDeal(1000, SessionWei(0));
    {
      chain::Context ctx = f.Ctx();
      UploadSession s = f.Session();
      ASSERT_TRUE(DeleteUploadSession(f.keeper, ctx, f.session_id));
      s.FeeSnapshot.BaseFeePerBytePerDay = SessionWei(1);
      s.FeeSnapshot.FixedFeePerIntent = SessionWei(0);
      s.FeeSnapshot.RenewFee = SessionWei(30);
      s.FeeSnapshot.MaxIntentDurationSeconds = 946'080'000;
      s.FeeSnapshot.ReleaseEpochSeconds = kDealReleaseEpoch;
      ASSERT_TRUE(SetUploadSession(f.keeper, ctx, f.session_id, s));
      // A renewal is refused while billing is active, so the deal has to expire before the renewal
      // is tried.
      ASSERT_TRUE(ExpireBilling(f.keeper, ctx, f.seeded.id, kExpiry));
    }
    const auto before = f.Dump();
    chain::Context ctx = f.Ctx(kExpiry + 10);
    auto got = RenewBillingWithEconomics(f.keeper, ctx, f.seeded.id, 86'400, kExpiry + 10);
    if (remaining == 2029) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "upload session record is invalid");
      EXPECT_EQ(f.Dump(), before);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got->TotalCharged, SessionWei(2030));
    EXPECT_EQ(f.Session().FeeRemaining, Amount(SessionWei(0)));
    // The day is counted from the renewal at kExpiry + 10, not from the old expiry.
    EXPECT_EQ(f.Read().ExpiresAtUnix, kExpiry + 10 + 86'400);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
