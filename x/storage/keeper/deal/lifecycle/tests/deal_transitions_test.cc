/*
 * Drives the lifecycle transitions of a stored intent and checks the record, active rows, index
 * keys and miner counters they leave behind. RunStep turns a Step into one call of the matching
 * transition at the step's time, so a case is plain data. The big table brings a fresh DealFixture
 * to a starting state, runs one transition and compares the outcome; the later tests cover
 * refusals, time overflow and a miner whose reserved bytes fall short. A store dump shows that a
 * refused call left the rows as they were, so it must be taken after all preparation.
 */
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "x/storage/keeper/deal/lifecycle/tests/deal_fixture.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"

namespace zelk::storage::keeper::testing {
namespace {

// Twelve receipts of 250 bytes, 3000 in all: the byte count a transition must report when it stops
// or restarts the whole deal.
constexpr uint64_t kAllBytes = kDealReceipts * kDealShardBytes;

enum class Op { kExpire, kRenew, kHold, kRelease, kExpireUpload, kSettle, kTerminate };

// The duration comes fourth, so a renewal has to spell out the unused reason: {Op::kRenew, kExpiry
// + 500, 0, 100} asks for 100 seconds.
struct Step {
  Op op;
  int64_t now;
  uint8_t reason = 0;     // the hold's reason
  uint32_t duration = 0;  // the renewal's duration
};

// Builds a new context at the step's time and passes the same time as the argument, so block time
// and transition time agree. The transition's own result goes back untouched, and the caller
// judges success or refusal.
core::Result<ActiveTransitionResult> RunStep(DealFixture& f, const Step& s) {
  chain::Context ctx = f.Ctx(s.now);
  const Hash id = f.seeded.id;
  switch (s.op) {
    case Op::kExpire:
      return ExpireBilling(f.keeper, ctx, id, s.now);
    case Op::kRenew:
      return RenewBillingState(f.keeper, ctx, id, s.duration, s.now);
    case Op::kHold:
      return SetGovernanceAccessReason(f.keeper, ctx, id, s.reason, s.now);
    case Op::kRelease:
      return ClearGovernanceReason(f.keeper, ctx, id, s.now);
    case Op::kExpireUpload:
      return ExpireUploadStorage(f.keeper, ctx, id, s.now);
    case Op::kSettle:
      return SettleStorage(f.keeper, ctx, id, s.now);
    case Op::kTerminate:
      return TerminateStorage(f.keeper, ctx, id, s.now);
  }
  // Reached only by a value outside the enum, since every named operation returns from the switch.
  return core::Fail("unknown step");
}

// Holds the raw stored numbers, so a renumbered status fails the table. A live deal reads {5, 3,
// 0}: finalised, storage active, no access reason.
struct State {
  uint8_t status;
  uint8_t storage;
  uint8_t reason;
};

// One row of the transition table: a starting state (a live deal or an uploaded intent, then
// earlier steps and a raw change of the record), the transition, and what it must give.
struct Row {
  std::string name;
  bool deal;                          // start from the finalised deal, else the uploaded intent
  std::vector<Step> before;           // transitions that bring the intent to the row's state
  // Applied after `before` and outside the transitions, which is how a row gets a record that
  // contradicts itself, such as expired billing with access reason 0.
  std::function<void(Intent&)> edit;  // a raw change of the stored record, if any
  Step step;
  std::string error;  // the exact error text; empty: success
  State after;
  // In order: receipts stopped, receipts started, bytes stopped, bytes started. Expiring the whole
  // deal gives {12, 0, 3000, 0}, renewing it {0, 12, 0, 3000}.
  ActiveTransitionResult result;
  // A successful row with an empty result needs a check if its transition writes: without one it
  // is taken for a repeat and must leave the store unchanged.
  std::function<void(DealFixture&)> check;  // side effects
};

TEST(DealTransitions, EveryRowOfTheTransitionTable) {
  const std::string invariant = "active index invariant is broken";
  const std::vector<Row> rows = {
      {"expire billing of an active deal at its expiry",
       true,
       {},
       nullptr,
       {Op::kExpire, kExpiry},
       "",
       {5, 4, 5},
       {kDealReceipts, 0, kAllBytes, 0},
       [](DealFixture& f) {
         // Expiry removes its own index entry along with the active rows, and miner 1's four
         // active receipts drop to 0.
         EXPECT_FALSE(f.Has(BillingExpiryKey(kExpiry, f.seeded.id)));
         EXPECT_EQ(f.ReverseRows(), 0u);
         EXPECT_EQ(f.GetMiner(1).ActiveReceipts, 0u);
       }},
      {"expire billing again under billing_expired",
       true,
       {{Op::kExpire, kExpiry}},
       nullptr,
       {Op::kExpire, kExpiry + 5},
       "",
       {5, 4, 5},
       {},
       nullptr},
      {"expire billing of expired storage with reason none",
       true,
       {{Op::kExpire, kExpiry}},
       [](Intent& i) { i.AccessReason = 0; },
       {Op::kExpire, kExpiry + 5},
       invariant,
       {5, 4, 0},
       {},
       nullptr},
      {"renew billing-expired storage",
       true,
       {{Op::kExpire, kExpiry}},
       nullptr,
       {Op::kRenew, kExpiry + 500, 0, 100},
       "",
       {5, 3, 0},
       {0, kDealReceipts, 0, kAllBytes},
       [](DealFixture& f) {
         // The new term runs from the renewal, not from the old expiry: kExpiry + 500 plus 100
         // seconds.
         EXPECT_EQ(f.Read().ExpiresAtUnix, kExpiry + 600);
         EXPECT_EQ(f.ReverseRows(), kDealReceipts);
         // The caller writes the new expiry's key; the old one is gone.
         EXPECT_FALSE(f.Has(BillingExpiryKey(kExpiry, f.seeded.id)));
       }},
      {"hold a live deal",
       true,
       {},
       nullptr,
       {Op::kHold, kNow + 1, 1},
       "",
       {5, 3, 1},
       {kDealReceipts, 0, kAllBytes, 0},
       [](DealFixture& f) {
         // A hold leaves the expiry entry in place and the paid term keeps running, which is why
         // the row below that releases a hold at kExpiry ends in expired billing.
         EXPECT_TRUE(f.Has(BillingExpiryKey(kExpiry, f.seeded.id)));
         EXPECT_EQ(f.ReverseRows(), 0u);
       }},
      {"the same hold twice",
       true,
       {{Op::kHold, kNow + 1, 1}},
       nullptr,
       {Op::kHold, kNow + 2, 1},
       "",
       {5, 3, 1},
       {},
       nullptr},
      {"the same reason while active rows exist",
       true,
       {},
       [](Intent& i) { i.AccessReason = 1; },
       {Op::kHold, kNow + 1, 1},
       invariant + ": active rows existed under stop reason 1",
       {5, 3, 1},
       {},
       nullptr},
      {"release without a hold",
       true,
       {},
       nullptr,
       {Op::kRelease, kNow + 1},
       "",
       {5, 3, 0},
       {},
       nullptr},
      {"release after billing ran out during the hold",
       true,
       {{Op::kHold, kNow + 1, 2}},
       nullptr,
       {Op::kRelease, kExpiry},
       "",
       {5, 4, 5},
       {},
       [](DealFixture& f) { EXPECT_EQ(f.ReverseRows(), 0u); }},
      {"release a hold of a live deal",
       true,
       {{Op::kHold, kNow + 1, 3}},
       nullptr,
       {Op::kRelease, kNow + 2},
       "",
       {5, 3, 0},
       {0, kDealReceipts, 0, kAllBytes},
       [](DealFixture& f) { EXPECT_EQ(f.ReverseRows(), kDealReceipts); }},
      {"expire an upload at its deadline",
       false,
       {},
       nullptr,
       {Op::kExpireUpload, kDealDeadline},
       "",
       {6, 6, 4},
       {},
       [](DealFixture& f) {
         // An expired upload leaves the deadline index and enters the purge queue; unlike a
         // settled or terminated intent, it gets no termination time.
         EXPECT_FALSE(f.Has(UploadDeadlineKey(kDealDeadline, f.seeded.id)));
         EXPECT_TRUE(f.Has(PurgeQueueKey(f.seeded.id)));
         EXPECT_EQ(f.GetMiner(1).ReservedBytes, 0u);
         EXPECT_EQ(f.Read().TerminatedAtUnix, 0);
       }},
      {"expire an expired upload again",
       false,
       {{Op::kExpireUpload, kDealDeadline}},
       nullptr,
       {Op::kExpireUpload, kDealDeadline + 1},
       "",
       {6, 6, 4},
       {},
       nullptr},
      {"expire an expired upload whose storage is not deleted",
       false,
       {{Op::kExpireUpload, kDealDeadline}},
       [](Intent& i) { i.StorageStatus = 2; },
       {Op::kExpireUpload, kDealDeadline + 1},
       invariant,
       {6, 2, 4},
       {},
       nullptr},
      {"settle an uploaded intent",
       false,
       {},
       nullptr,
       {Op::kSettle, kNow + 7},
       "",
       {8, 6, 7},
       {},
       [](DealFixture& f) {
         EXPECT_EQ(f.Read().TerminatedAtUnix, kNow + 7);
         EXPECT_TRUE(f.Has(PurgeQueueKey(f.seeded.id)));
       }},
      {"settle a finalised deal",
       true,
       {},
       nullptr,
       {Op::kSettle, kNow + 7},
       "",
       {5, 3, 0},
       {},
       [](DealFixture& f) { EXPECT_EQ(f.ReverseRows(), kDealReceipts); }},
      {"settle a settled intent",
       false,
       {{Op::kSettle, kNow + 7}},
       nullptr,
       {Op::kSettle, kNow + 8},
       "",
       {8, 6, 7},
       {},
       nullptr},
      {"settle a settled intent whose storage is not deleted",
       false,
       {{Op::kSettle, kNow + 7}},
       [](Intent& i) { i.StorageStatus = 3; },
       {Op::kSettle, kNow + 8},
       invariant,
       {8, 3, 7},
       {},
       nullptr},
      {"terminate an uploaded intent",
       false,
       {},
       nullptr,
       {Op::kTerminate, kNow + 9},
       "",
       {7, 5, 6},
       {},
       [](DealFixture& f) {
         EXPECT_FALSE(f.Has(UploadDeadlineKey(kDealDeadline, f.seeded.id)));
         EXPECT_TRUE(f.Has(PurgeQueueKey(f.seeded.id)));
         EXPECT_EQ(f.GetMiner(2).ReservedBytes, 0u);
       }},
      {"terminate a frozen finalised deal",
       true,
       {{Op::kHold, kNow + 1, 1}},
       nullptr,
       {Op::kTerminate, kNow + 9},
       "",
       {7, 5, 6},
       {},
       [](DealFixture& f) {
         // The hold had already stopped the receipts, so the expected result is empty; termination
         // still has to drop the expiry entry that the hold left.
         EXPECT_EQ(f.Read().TerminatedAtUnix, kNow + 9);
         EXPECT_FALSE(f.Has(BillingExpiryKey(kExpiry, f.seeded.id)));
       }},
      {"terminate a terminated intent",
       true,
       {{Op::kTerminate, kNow + 9}},
       nullptr,
       {Op::kTerminate, kNow + 10},
       "",
       {7, 5, 6},
       {},
       nullptr},
      {"terminate a terminated intent whose storage is not terminating",
       true,
       {{Op::kTerminate, kNow + 9}},
       [](Intent& i) { i.StorageStatus = 6; },
       {Op::kTerminate, kNow + 10},
       invariant,
       {7, 6, 6},
       {},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DealFixture f;
    f.SeedCommitted();
    if (row.deal) f.FinaliseDeal();
    for (const Step& s : row.before) ASSERT_TRUE(RunStep(f, s));
    if (row.edit) {
      Intent in = f.Read();
      row.edit(in);
      f.Write(in);
    }
    const auto before = f.Dump();
    auto got = RunStep(f, row.step);
    if (!row.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), row.error);
      EXPECT_EQ(f.Dump(), before);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, row.result);
      if (row.result == ActiveTransitionResult{} && !row.check) {
        EXPECT_EQ(f.Dump(), before);  // a repeat writes nothing
      }
    }
    // Checked for refused rows too, where `after` is the state the edit left, such as {5, 4, 0}.
    const Intent in = f.Read();
    EXPECT_EQ(in.Status, row.after.status);
    EXPECT_EQ(in.StorageStatus, row.after.storage);
    EXPECT_EQ(in.AccessReason, row.after.reason);
    if (row.check) row.check(f);
  }
}

// Every refusal here gives the same error and an unchanged store. The edges pair with the table:
// billing is refused at kExpiry - 1 but expires at kExpiry, and hold reasons 1 to 3 are accepted
// while 0 and 4 are not.
TEST(DealTransitions, RefusalsOfStatesAndArguments) {
  struct Case {
    std::string name;
    bool deal;
    Step step;
  };
  const std::vector<Case> cases = {
      {"billing one second before expiry", true, {Op::kExpire, kExpiry - 1}},
      {"billing at time 0", true, {Op::kExpire, 0}},
      {"billing of an unfinalised intent", false, {Op::kExpire, kExpiry}},
      {"renewal of active billing", true, {Op::kRenew, kExpiry + 1, 0, 100}},
      {"renewal for 0 seconds", true, {Op::kRenew, kExpiry + 1, 0, 0}},
      {"hold reason 0", true, {Op::kHold, kNow + 1, 0}},
      {"hold reason 4", true, {Op::kHold, kNow + 1, 4}},
      {"hold of an unfinalised intent", false, {Op::kHold, kNow + 1, 1}},
      {"upload expiry one second early", false, {Op::kExpireUpload, kDealDeadline - 1}},
      {"upload expiry of a finalised deal", true, {Op::kExpireUpload, kDealDeadline}},
      {"termination at time 0", false, {Op::kTerminate, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DealFixture f;
    f.SeedCommitted();
    if (c.deal) f.FinaliseDeal();
    const auto before = f.Dump();
    auto got = RunStep(f, c.step);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "intent lifecycle transition is invalid");
    EXPECT_EQ(f.Dump(), before);
  }
}

// Billing has to expire first, or the renewal would be refused for being active whatever its time.
// With 50 seconds left before the largest int64_t, adding 100 would overflow, and that must be
// noticed before any write.
TEST(DealTransitions, RenewalPastTheLastSecondWritesNothing) {
  DealFixture f;
  f.SeedCommitted();
  f.FinaliseDeal();
  ASSERT_TRUE(RunStep(f, {Op::kExpire, kExpiry}));
  const int64_t now = std::numeric_limits<int64_t>::max() - 50;
  const auto before = f.Dump();
  auto got = RunStep(f, {Op::kRenew, now, 0, 100});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "intent lifecycle transition is invalid");
  EXPECT_EQ(f.Dump(), before);
}

// Settling and terminating both give an intent's reservations back to its miners. Taking 100 from
// a counter of 1 must be refused, not wrapped round.
TEST(DealTransitions, AMinerShortOfReservedBytesStopsClosingAndTermination) {
  for (Op op : {Op::kSettle, Op::kTerminate}) {
    DealFixture f;
    f.SeedCommitted();
    chain::Context ctx = f.Ctx();
    // The commits moved every reservation to used bytes; give the intent a reservation of
    // 100 bytes on miner 3, which holds only 1 reserved byte.
    auto a = GetMinerIntentAggregate(f.keeper, ctx, f.seeded.id, 3);
    ASSERT_TRUE(a && a->found);
    MinerIntentAggregate reserved = a->value;
    reserved.ReservedBytes = 100;
    ASSERT_TRUE(SetMinerIntentAggregate(f.keeper, ctx, f.seeded.id, 3, reserved));
    // The miner's counter is stored apart from the intent's aggregate, so each has to be set to
    // make the two disagree.
    Miner m = f.GetMiner(3);
    m.ReservedBytes = 1;
    ASSERT_TRUE(f.registry.SetMiner(ctx, m));
    const auto before = f.Dump();
    auto got = RunStep(f, {op, kNow + 1});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "capacity counter overflow");
    EXPECT_EQ(f.Dump(), before);
    // With enough reserved bytes the same closing gives them back.
    m.ReservedBytes = 150;
    ASSERT_TRUE(f.registry.SetMiner(ctx, m));
    ASSERT_TRUE(RunStep(f, {op, kNow + 1}));
    // 150 - 100: only this intent's reservation is given back, and the other 50 bytes stay
    // reserved.
    EXPECT_EQ(f.GetMiner(3).ReservedBytes, 50u);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
