/*
 * Runs finalizeWithEconomics against a committed fixture intent and checks the store, the emitted
 * events and the economics fake's record of calls. The success case follows the fee from locked to
 * paid. The refusal cases compare a dump of the store taken before the call with one taken after,
 * so a step that fails late must undo what the settlement wrote. The session cases attach a
 * hand-built upload session and check its open count, its status and the closing event. Each test
 * or table row builds a new fixture and drains earlier events before the call.
 */
#include "x/storage/keeper/upload/finalize/finalize_with_economics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/upload/finalize/tests/finalize_fixture.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper::testing {
namespace {

// Every byte is the same, so an id of 0x77 prints in hex as 64 sevens, the string the expected
// errors and events are built from.
Hash SlotSessionIdOf(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// The keeper is a separate argument so that a test can pass one without an economics adapter while
// the intent and terms still come from the fixture.
core::Result<FinalizeResult> SettleAndFinalize(FinalizeFixture& f, const Keeper& k) {
  chain::Context ctx = f.Ctx(kNow, 20);
  return finalizeWithEconomics(k, ctx, f.id(), kFinalizeSourceAuto, kNow, f.Economics());
}

// A session of the fixture's owner holding the intent: `open` open intents of `made` made, of
// `planned` planned.
UploadSession SessionOf(const Address& owner, uint32_t open, uint32_t made, uint32_t planned) {
  UploadSession s;
  s.SchemaVersion = 2;
  s.Status = kSessionStatusActive;
  s.Owner = owner;
  s.TotalLocked = core::BigInt(5'000'000);
  // Comes back when the session closes: the closing event's refunded_fee and the stored
  // RefundedFee are both expected to be 4,000.
  s.FeeRemaining = core::BigInt(4'000);
  s.GasBudget = core::BigInt(0);
  s.RefundedFee = core::BigInt(0);
  s.RefundedGas = core::BigInt(0);
  s.FeeSnapshot.SchemaVersion = 2;
  s.CreatedAtUnix = kNow - 500;
  s.ExpiresUnix = kNow + 3600;
  s.IntentCount = made;
  s.OpenIntents = open;
  s.PlannedIntents = planned;
  return s;
}

TEST(FinalizeWithEconomics, SettlesTheFeeAndFinalisesInOneStep) {
  FinalizeFixture f;
  f.CommitAll();
  // Drops what the setup emitted, so index 0 below is the first event of the call under test.
  f.events.Take();
  auto r = SettleAndFinalize(f, f.keeper);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ActivatedReceipts, 12);
  const Intent in = f.ReadIntent();
  EXPECT_EQ(in.Status, 5);
  EXPECT_EQ(in.FinalizeSource, 2);
  // The whole 1,000,000 moves from LockedFee to PaidFee with nothing refunded; the refusal test
  // below reads the same 1,000,000 as still locked.
  EXPECT_EQ(in.LockedFee, core::BigInt(0));
  EXPECT_EQ(in.PaidFee, core::BigInt(1'000'000));
  EXPECT_EQ(in.RefundedFee, core::BigInt(0));
  ASSERT_EQ(EventTypesOf(f.events.Events()),
            std::vector<std::string>{"ostrel.storage_fee_settled"});
  const chain::Event& settled = f.events.Events()[0];
  EXPECT_EQ(EventAttrOf(settled, "intent_id"), f.IdHex());
  EXPECT_EQ(EventAttrOf(settled, "paid_fee"), "1000000");
  // Equals 1,000,000 less the default shares in TermsResolver: 1,000 + 500 + 250 = 1,750 bps, or
  // 175,000, which leaves 825,000.
  EXPECT_EQ(EventAttrOf(settled, "pending_miner_release"), "825000");
  ASSERT_FALSE(f.economics.calls.empty());
  EXPECT_EQ(f.economics.calls.back().operation, "SettleFinalize");
}

// Without the adapter the fee cannot be settled; finalising anyway would show the intent's
// fee as neither locked nor paid while the coins stay in escrow.
TEST(FinalizeWithEconomics, WithoutAnEconomicsAdapterNothingChanges) {
  FinalizeFixture f;
  f.CommitAll();
  const auto before = f.Dump();
  f.events.Take();
  auto r = SettleAndFinalize(f, f.keeper.WithEconomics(nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "storage economics adapter is unavailable: cannot settle the locked fee of intent " +
                f.IdHex());
  EXPECT_EQ(f.Dump(), before);
  EXPECT_EQ(f.ReadIntent().LockedFee, core::BigInt(1'000'000));
  EXPECT_EQ(f.ReadIntent().Status, 4);
  EXPECT_TRUE(f.events.Events().empty());
}

// Whichever step refuses, the caller must get that step's error text unchanged, with the store and
// the event list as they were before the call.
TEST(FinalizeWithEconomics, AFailedStepTakesTheSettlementWithIt) {
  struct Case {
    std::string name;
    std::function<void(FinalizeFixture&)> setup;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the settlement refuses",
       [](FinalizeFixture& f) {
         f.economics.failures.FailOn("SettleFinalize", core::Error::New("escrow short"));
       },
       "escrow short"},
      {"the finalisation refuses",
       [](FinalizeFixture& f) { f.EditIntent([](Intent& i) { i.Status = 2; }); },
       "intent is not ready to finalize"},
      {"the session is gone",
       [](FinalizeFixture& f) { f.AttachSession(SlotSessionIdOf(0x77), std::nullopt); },
       "upload session not found: " + std::string(64, '7')},
      {"the session is another owner's",
       [](FinalizeFixture& f) {
         // One slot is open, so the count is valid and the foreign owner is what gets refused.
         f.AttachSession(SlotSessionIdOf(0x77), SessionOf(Addr(0x99), 1, 1, 1));
       },
       "upload session record is invalid: session owner does not match intent"},
      {"the session has no open slot",
       [](FinalizeFixture& f) {
         // The owner matches here; zero open intents leaves no slot for this intent to give back.
         f.AttachSession(SlotSessionIdOf(0x77), SessionOf(f.seeded.owner, 0, 1, 1));
       },
       "upload session record is invalid: finalized intent has no open session slot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalizeFixture f;
    f.CommitAll();
    c.setup(f);
    // Taken after the setup, so the edits that provoke the failure do not count as differences.
    const auto before = f.Dump();
    f.events.Take();
    auto r = SettleAndFinalize(f, f.keeper);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(f.Dump(), before);
    EXPECT_TRUE(f.events.Events().empty());
  }
}

// Finalising lowers OpenIntents by one. The session closes when that reaches zero and either all
// planned intents were made or the session was cancelled: 1 open with 1 of 3 made stays active, 1
// open with 2 of 2 made closes.
TEST(FinalizeWithEconomics, TheSessionSlotIsGivenBack) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture; the owner is passed in
    // because it is known only once the row's fixture exists.
    UploadSession (*session)(const Address&);
    uint32_t open_after;
    uint8_t status_after;
    bool closed_event;
  };
  const std::vector<Case> cases = {
      {"other intents still open", [](const Address& o) { return SessionOf(o, 2, 2, 2); }, 1,
       kSessionStatusActive, false},
      {"more intents planned", [](const Address& o) { return SessionOf(o, 1, 1, 3); }, 0,
       kSessionStatusActive, false},
      {"the last planned intent", [](const Address& o) { return SessionOf(o, 1, 2, 2); }, 0,
       kSessionStatusClosed, true},
      {"a cancelled session's last intent",
       [](const Address& o) {
         UploadSession s = SessionOf(o, 1, 1, 3);
         // The same 1 of 3 as the row that stays active, so the cancelled status alone makes the
         // difference.
         s.Status = kSessionStatusCancelled;
         return s;
       },
       0, kSessionStatusClosed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalizeFixture f;
    f.CommitAll();
    const Hash sid = SlotSessionIdOf(0x77);
    f.AttachSession(sid, c.session(f.seeded.owner));
    f.events.Take();
    auto r = SettleAndFinalize(f, f.keeper);
    ASSERT_TRUE(r) << r.error().Text();
    chain::Context ctx = f.Ctx();
    auto s = GetUploadSession(f.keeper, ctx, sid);
    ASSERT_TRUE(s && s->found);
    EXPECT_EQ(s->value.OpenIntents, c.open_after);
    EXPECT_EQ(s->value.Status, c.status_after);
    // The order matters: the settlement comes first, and the closing event is read from index 1
    // below.
    std::vector<std::string> want = {"ostrel.storage_fee_settled"};
    if (c.closed_event) want.push_back("ostrel.storage_upload_session_closed");
    ASSERT_EQ(EventTypesOf(f.events.Events()), want);
    if (c.closed_event) {
      const chain::Event& closed = f.events.Events()[1];
      EXPECT_EQ(EventAttrOf(closed, "session_id"), std::string(64, '7'));
      EXPECT_EQ(EventAttrOf(closed, "intent_id"), f.IdHex());
      EXPECT_EQ(EventAttrOf(closed, "refunded_fee"), "4000");
      EXPECT_EQ(EventAttrOf(closed, "refunded_gas"), "0");
      EXPECT_EQ(s->value.RefundedFee, core::BigInt(4'000));
    }
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
