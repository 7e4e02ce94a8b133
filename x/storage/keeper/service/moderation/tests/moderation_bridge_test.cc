#include "x/storage/keeper/service/moderation/moderation_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/service/moderation/lifecycle_transitions.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/module/module_errors.h"

namespace zelk::storage::keeper::testing {
namespace {

// The deal transitions as stand-ins that log their calls and make the state change the
// lifecycle would make to the intent record.
struct LoggedTransitions {
  // Kept in call order, which the tests compare as a whole, so an extra, missing or swapped
  // transition fails them. The entry is pushed before the state change is tried.
  std::vector<std::string> calls;
  // Held here and not in the keeper's store, so a test fills it directly and undoing store writes
  // does not bring an erased entry back.
  std::map<Hash, std::vector<DealReleaseTranche>> tranches;

  // The functions capture this struct by address, so it has to stay in place for as long as the
  // bridge may call them; the keeper is captured by value.
  GovernanceTransitions Make(const Keeper& k) {
    GovernanceTransitions t;
    // Reads, changes and writes back the whole record, so a field that f leaves alone keeps its
    // value. A failed read is returned before f runs.
    auto update = [k](chain::Context& ctx, const Hash& id, const std::function<void(Intent&)>& f) {
      auto in = GetIntent(k, ctx, id);
      if (!in) return core::Status(core::Fail(in.error()));
      f(in->value);
      return SetIntent(k, ctx, id, in->value);
    };
    t.hold_deal = [this, update](chain::Context& ctx, const Hash& id, uint8_t reason, int64_t) {
      calls.push_back("hold " + std::to_string(reason));
      return update(ctx, id, [&](Intent& in) { in.AccessReason = reason; });
    };
    t.release_deal = [this, update](chain::Context& ctx, const Hash& id, int64_t) {
      calls.push_back("release");
      return update(ctx, id, [](Intent& in) { in.AccessReason = 0; });
    };
    t.terminate = [this, update](chain::Context& ctx, const Hash& id, int64_t now) {
      calls.push_back("terminate");
      return update(ctx, id, [&](Intent& in) {
        in.Status = kIntentStatusTerminated;
        in.StorageStatus = kStorageStatusTerminating;
        // The deletion tests expect kAccessReasonGovernanceDelete in the end, so writing another
        // reason here proves that the bridge sets its own after this transition returns.
        in.AccessReason = kAccessReasonOwnerDeleted;
        in.TerminatedAtUnix = now;
      });
    };
    // Logs which kind of intent it was handed and touches no session record, so a changed session
    // balance in a test is the bridge's own work.
    t.settle_session_slot = [this](chain::Context&, int64_t, const Hash&, const Intent& in) {
      calls.push_back(in.HasSession ? "session slot" : "no session");
      return core::Status();
    };
    t.release_tranches = [this](chain::Context&, const Hash& id) {
      // operator[] gives an empty list for an id that no test has filled, which stands for a deal
      // with nothing left to release.
      return core::Result<std::vector<DealReleaseTranche>>(tranches[id]);
    };
    t.delete_release_state = [this](chain::Context&, const Hash& id, uint32_t count) {
      // The count goes into the log so that a test can tie it to the intent's ReleaseTrancheCount:
      // a count of 1 reads "delete release state 1".
      calls.push_back("delete release state " + std::to_string(count));
      tranches.erase(id);
      return core::Status();
    };
    return t;
  }
};

class BridgeFixture : public CommitFixture {
 public:
  BridgeFixture() {
    auto made = ModerationBridge::New(keeper, logged.Make(keeper));
    EXPECT_TRUE(made);
    bridge.emplace(*made);
  }

  // An intent of three 1000-byte segments over miners 1, 2 and 3, with the cells committed.
  void Prepare(const std::vector<Cell>& cells, const std::function<void(Intent&)>& change) {
    SeededIntent s;
    s.id.fill(0x4D);
    s.file_size = 3000;
    s.segment_size = 1000;
    for (uint8_t g = 0; g < 3; ++g) {
      // Each segment has six cells and the miners repeat after three, so cells 0 and 3 belong to
      // miner 1, 1 and 4 to miner 2, and 2 and 5 to miner 3.
      s.miners.push_back({1, 2, 3, 1, 2, 3});
      std::array<Hash, 6> h{};
      // Gives every cell a hash of its own: segment 0 uses 0x10 to 0x15, segment 1 0x20 to 0x25
      // and segment 2 0x30 to 0x35.
      for (uint8_t i = 0; i < 6; ++i) h[i].fill(static_cast<uint8_t>(0x10 * (g + 1) + i));
      s.shard_hashes.push_back(h);
    }
    Seed(s);
    chain::Context ctx = Ctx();
    if (!cells.empty()) {
      // An ASSERT in a helper leaves only the helper, so after a failed commit the test itself
      // goes on, with an intent that change has not touched.
      auto r = BatchCommitStorage(keeper, ctx, Batch(cells));
      ASSERT_TRUE(r) << r.error().Text();
    }
    // The record is read again after the commit and changed last. The cells are thus committed on
    // the intent as seeded, and a status set by change is not overwritten by the commit.
    Intent in = Stored();
    if (change) change(in);
    ASSERT_TRUE(SetIntent(keeper, ctx, seeded.id, in));
    // Drops the events of the setup, so that EventTypes shows just what the call under test
    // emitted.
    events.Take();
  }

  Intent Stored() {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, seeded.id);
    EXPECT_TRUE(in && in->found);
    // A failed read is already reported by the EXPECT; the empty intent lets the caller carry on
    // to its own comparisons.
    return in ? in->value : Intent{};
  }

  std::vector<std::string> EventTypes() {
    std::vector<std::string> out;
    for (const auto& e : events.Events()) out.push_back(e.type);
    return out;
  }

  // Declared before bridge, so it is built first and destroyed last: the functions inside the
  // bridge point into it.
  LoggedTransitions logged;
  std::optional<ModerationBridge> bridge;
};

// Keeps an amount that was never set apart from a real zero, which prints as "0".
std::string Dec(const Amount& a) { return a ? core::ToDecimal(*a) : "unset"; }

TEST(ModerationBridge, TheWalkStaysInsideTheIntentsSlots) {
  BridgeFixture f;
  f.Prepare({{0, 1}, {1, 0}, {2, 5}}, nullptr);
  chain::Context ctx = f.Ctx();
  // A stray receipt past the last segment is not the intent's.
  Receipt stray;
  stray.MinerID = 9;
  // Three segments of six cells fill slots 0 to 17, so 18 is the first slot outside the intent.
  ASSERT_TRUE(PutReceipt(f.keeper, ctx, f.seeded.id, 18, stray));
  std::vector<uint32_t> seen;
  // The callback's result steers the walk: false goes on to the next receipt, true stops it.
  ASSERT_TRUE(f.bridge->IterateIntentReceipts(
      ctx, [&](const Receipt& r) { return seen.push_back(r.MinerID), false; }, f.seeded.id));
  // A slot is segment * 6 + cell, so cell {2, 5} is 2 * 6 + 5 = 17, held by miner 3. The walk goes
  // by rising slot, and miner 9 in slot 18 must not show up.
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 1, 3}));  // slots 1, 6 and 17
  seen.clear();
  ASSERT_TRUE(f.bridge->IterateIntentReceipts(
      ctx, [&](const Receipt& r) { return seen.push_back(r.MinerID), true; }, f.seeded.id));
  // The receipt that answers true has been visited, so the list holds one miner and not zero.
  EXPECT_EQ(seen, (std::vector<uint32_t>{2}));

  // An intent of no segments has no slot, not 65,536 of them.
  Intent none = f.Stored();
  none.SegmentCount = 0;
  ASSERT_TRUE(SetIntent(f.keeper, ctx, f.seeded.id, none));
  seen.clear();
  ASSERT_TRUE(f.bridge->IterateIntentReceipts(
      ctx, [&](const Receipt& r) { return seen.push_back(r.MinerID), false; }, f.seeded.id));
  EXPECT_TRUE(seen.empty());

  // An id with no intent is an error, unlike the intent without segments above, whose walk
  // succeeds and visits nothing.
  Hash unknown{};
  auto missing = f.bridge->IterateIntentReceipts(
      ctx, [](const Receipt&) { return false; }, unknown);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(core::ErrorKind{kModuleCodespace, 1102}));
  EXPECT_EQ(missing.error().Text(), "intent not found");
}

TEST(ModerationBridge, HoldsAndReleases) {
  struct Case {
    std::string name;
    // Runs last in Prepare; nullptr leaves the intent as it was seeded.
    std::function<void(Intent&)> state;
    uint8_t reason;
    std::string want;         // empty: accepted
    uint8_t reason_after;     // when accepted
    // Left empty for a refused change as well, since a refusal must not reach a transition.
    std::string transition;   // the deal transition it hands over to, if any
  };
  auto finalised = [](uint8_t storage, uint8_t reason) {
    // Captures by copy, because the returned function runs in Prepare, long after storage and
    // reason have gone out of scope.
    return [=](Intent& in) {
      in.Status = kIntentStatusFinalized;
      in.StorageStatus = storage;
      in.AccessReason = reason;
    };
  };
  const std::string bad = "intent lifecycle transition is invalid: ";
  const std::string state = "intent is not in a valid state for this operation: ";
  // Reason 0 asks for a release. Only the finalised deal in storage status 3 goes through
  // hold_deal and release_deal; for a pending intent or an expired deal the bridge writes the
  // reason itself. Reason 5 is accepted just as a way back from a hold on a finalised deal in
  // storage status 4, and refused in status 3. A release needs one of moderation's own holds in
  // place, so reason 4 cannot be cleared.
  const std::vector<Case> cases = {
      {"freeze a pending intent", nullptr, 1, "", 1, ""},
      {"release a frozen pending intent", [](Intent& in) { in.AccessReason = 1; }, 0, "", 0, ""},
      {"block replaces a freeze", [](Intent& in) { in.AccessReason = 1; }, 2, "", 2, ""},
      {"release without a hold", [](Intent& in) { in.AccessReason = 4; }, 0,
       bad + "reason 4 is not a moderation hold", 0, ""},
      {"freeze a live deal", finalised(3, 0), 1, "", 1, "hold 1"},
      {"release a frozen deal", finalised(3, 1), 0, "", 0, "release"},
      {"freeze an expired deal", finalised(4, 5), 1, "", 1, ""},
      {"restore billing_expired", finalised(4, 1), 5, "", 5, ""},
      {"restore on live storage", finalised(3, 1), 5,
       bad + "billing_expired baseline does not match intent state", 0, ""},
      {"owner_deleted is not moderation's", nullptr, 6,
       bad + "reason 6 is not writable by moderation", 0, ""},
      {"upload_expired is not moderation's", nullptr, 4,
       bad + "reason 4 is not writable by moderation", 0, ""},
      {"retention_closed is not moderation's", nullptr, 7,
       bad + "reason 7 is not writable by moderation", 0, ""},
      {"terminated intent", [](Intent& in) { in.StorageStatus = kStorageStatusTerminating; }, 1,
       state + "intent already 5", 0, ""},
      {"the same reason on a terminated intent",
       [](Intent& in) {
         in.StorageStatus = kStorageStatusTerminating;
         // Asking for the reason already stored succeeds even here, while the case above is
         // refused for a new reason, so repeating a request does no harm.
         in.AccessReason = 2;
       },
       2, "", 2, ""},
      {"settled intent", [](Intent& in) { in.Status = kIntentStatusSettled; }, 1,
       state + "status 8 cannot take a moderation hold", 0, ""},
      {"release a settled intent",
       [](Intent& in) {
         in.Status = kIntentStatusSettled;
         // A hold is in place, so the refusal comes from the settled status and not from a missing
         // hold.
         in.AccessReason = 3;
       },
       0, state + "status 8 cannot release a moderation hold", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeFixture f;
    f.Prepare({}, c.state);
    // Taken after state has run, so it is the record the bridge really starts from.
    const Intent before = f.Stored();
    chain::Context ctx = f.Ctx();
    auto got = f.bridge->SetModerationAccessReason(ctx, c.reason, kNow, f.seeded.id);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(f.Stored().AccessReason, c.reason_after);
      // A hold or release moves only the access reason; both statuses must come out as they went
      // in.
      EXPECT_EQ(f.Stored().Status, before.Status);
      EXPECT_EQ(f.Stored().StorageStatus, before.StorageStatus);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
      // Compares the whole record, so a refusal that changed any field on its way out is caught.
      EXPECT_EQ(f.Stored(), before);
    }
    // Checked for accepted and refused cases alike: an empty transition means that the log must be
    // empty too.
    EXPECT_EQ(f.logged.calls,
              c.transition.empty() ? std::vector<std::string>{}
                                   : std::vector<std::string>{c.transition});
  }
}

// Miners 1 and 2 committed two and one receipts of an intent that locked 1,000,000 wei with a
// voluntary cancellation rate of 15%.
void Unfinalised(Intent& in) {
  in.Status = kIntentStatusCommitting;
  in.LockedFee = core::BigInt(1'000'000);
  // Not zero, so a test can tell a fee added to the amount paid (150,040) from one that replaces
  // it (150,000).
  in.PaidFee = core::BigInt(40);
  in.RefundedFee = core::BigInt(0);
  in.Policy.VoluntaryCancellationFeeBPS = 1500;
  // Set far from the voluntary rate on purpose of the check: had the deletion used this one, the
  // fee would be 900,000 and not 150,000.
  in.Policy.CancellationFeeBPS = 9000;
}
// Cells 0 and 3 of segment 0 are miner 1's and cell 1 is miner 2's, which gives the two receipts
// to one.
const std::vector<Cell> kThreeReceipts = {{0, 0}, {0, 3}, {0, 1}};

TEST(ModerationBridge, DeletingAnUnfinalisedIntentRefundsItsOwnerLessTheMinersFee) {
  BridgeFixture f;
  f.Prepare(kThreeReceipts, Unfinalised);
  chain::Context ctx = f.Ctx();
  // Locked money is split without loss: 150,000 to the miners and 850,000 to the owner make the
  // 1,000,000. The order of the calls is part of the check: the miners' shares, the settlement,
  // then the refund.
  auto got = f.bridge->DeleteIntentForGovernance(ctx, kNow, f.seeded.id);
  ASSERT_TRUE(got) << got.error().Text();
  // 15% of 1,000,000 is 150,000: miner 1 (two receipts) 100,000, miner 2 the other 50,000.
  const std::vector<fakes::EconomicsCall> want = {
      {"PayCancellationShare", eth::AddressOf(MinerKey(1)), core::BigInt(100'000), std::nullopt},
      {"PayCancellationShare", eth::AddressOf(MinerKey(2)), core::BigInt(50'000), std::nullopt},
      {"SettleUnfinalized", Address{}, core::BigInt(850'000), core::BigInt(150'000)},
      {"RefundUnfinalized", f.seeded.owner, core::BigInt(850'000), std::nullopt},
  };
  EXPECT_EQ(f.economics.calls, want);
  const Intent in = f.Stored();
  EXPECT_EQ(Dec(in.LockedFee), "0");
  EXPECT_EQ(Dec(in.PaidFee), "150040");
  EXPECT_EQ(Dec(in.RefundedFee), "850000");
  EXPECT_EQ(in.Status, kIntentStatusTerminated);
  EXPECT_EQ(in.StorageStatus, kStorageStatusTerminating);
  EXPECT_EQ(in.AccessReason, kAccessReasonGovernanceDelete);
  EXPECT_EQ(f.logged.calls, (std::vector<std::string>{"terminate", "no session"}));
  EXPECT_EQ(f.EventTypes(), (std::vector<std::string>{"ostrel.storage.purge_queued",
                                                      "ostrel.storage.governance_delete"}));
  // Event 1 is the governance_delete, after the purge_queued; its second attribute names the
  // owner.
  EXPECT_EQ(f.events.Events()[1].attributes[1].value, Bech32(f.seeded.owner));

  // The first deletion left the intent terminating, so a second is refused by its state and cannot
  // pay the refund twice.
  auto again = f.bridge->DeleteIntentForGovernance(ctx, kNow, f.seeded.id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(),
            "intent is not in a valid state for this operation: intent already 5");
  EXPECT_TRUE(again.error().Is(core::ErrorKind{kModuleCodespace, 1103}));
}

// With no receipt there is no miner to pay, so the 15% is not charged: no share and no settlement
// call, just the full 1,000,000 back, and PaidFee stays at 40.
TEST(ModerationBridge, DeletingWithoutReceiptsRefundsEverything) {
  BridgeFixture f;
  f.Prepare({}, Unfinalised);
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(f.bridge->DeleteIntentForGovernance(ctx, kNow, f.seeded.id));
  EXPECT_EQ(f.economics.calls,
            (std::vector<fakes::EconomicsCall>{
                {"RefundUnfinalized", f.seeded.owner, core::BigInt(1'000'000), std::nullopt}}));
  EXPECT_EQ(Dec(f.Stored().PaidFee), "40");
  EXPECT_EQ(Dec(f.Stored().RefundedFee), "1000000");
}

TEST(ModerationBridge, ASessionIntentsRefundGoesBackToItsSession) {
  BridgeFixture f;
  Hash session_id{};
  session_id.fill(0x5E);
  f.Prepare(kThreeReceipts, [&](Intent& in) {
    Unfinalised(in);
    in.HasSession = true;
    in.SessionID = session_id;
  });
  UploadSession s;
  s.SchemaVersion = 2;
  s.Status = kSessionStatusActive;
  s.Owner = f.seeded.owner;
  // The 3,000,000 is the 2,000,000 still free in the session plus the 1,000,000 that the intent
  // has locked.
  s.TotalLocked = core::BigInt(3'000'000);
  s.FeeRemaining = core::BigInt(2'000'000);
  s.GasBudget = core::BigInt(0);
  s.RefundedFee = core::BigInt(0);
  s.RefundedGas = core::BigInt(0);
  s.FeeSnapshot.SchemaVersion = 2;
  // The larger of the rate and this minimum is charged: 200,000 instead of 150,000, which leaves
  // 800,000 to refund.
  s.FeeSnapshot.MinCancellationFee = core::BigInt(200'000);  // above the 15%
  s.CreatedAtUnix = kNow - 10;
  s.ExpiresUnix = kNow + 3600;
  s.PlannedIntents = 3;
  s.IntentCount = 1;
  s.OpenIntents = 1;
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(SetUploadSession(f.keeper, ctx, session_id, s));
  ASSERT_TRUE(f.bridge->DeleteIntentForGovernance(ctx, kNow, f.seeded.id));
  auto after = GetUploadSession(f.keeper, ctx, session_id);
  ASSERT_TRUE(after && after->found);
  // 2,000,000 + 800,000. The refund returns to the session's free balance, so the check below
  // wants no RefundUnfinalized, which would pay the owner a second time.
  EXPECT_EQ(Dec(after->value.FeeRemaining), "2800000");
  EXPECT_EQ(Dec(f.Stored().PaidFee), "200040");
  EXPECT_EQ(Dec(f.Stored().RefundedFee), "800000");
  EXPECT_EQ(f.logged.calls, (std::vector<std::string>{"terminate", "session slot"}));
  for (const auto& c : f.economics.calls) EXPECT_NE(c.operation, "RefundUnfinalized");

  // A session of another owner cannot take the refund.
  BridgeFixture g;
  g.Prepare({}, [&](Intent& in) {
    Unfinalised(in);
    in.HasSession = true;
    in.SessionID = session_id;
  });
  s.Owner = Addr(0x99);
  chain::Context gctx = g.Ctx();
  ASSERT_TRUE(SetUploadSession(g.keeper, gctx, session_id, s));
  auto refused = g.bridge->DeleteIntentForGovernance(gctx, kNow, g.seeded.id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "upload session record is invalid: session cannot settle intent");
  // The lock is untouched, so the refusal did not leave the intent half settled.
  EXPECT_EQ(Dec(g.Stored().LockedFee), "1000000");
}

// A finalised deal paid 5,000 wei; its tranches still owe 400 + 300 of it to miners 1 and 2.
void Finalised(Intent& in) {
  in.Status = kIntentStatusFinalized;
  in.StorageStatus = kStorageStatusExpired;
  in.AccessReason = kAccessReasonBillingExpired;
  in.LockedFee = core::BigInt(0);
  in.PaidFee = core::BigInt(5'000);
  // Matches the one tranche the tests put in the log and is the count expected in "delete release
  // state 1".
  in.ReleaseTrancheCount = 1;
}
DealReleaseTranche Tranche() {
  DealReleaseTranche t;
  t.StartUnix = kNow - 1000;
  t.EndUnix = kNow + 1000;
  t.ReleaseEpochSeconds = 100;
  t.Total = core::BigInt(1'000);
  t.Released = core::BigInt(300);
  // Each share is miner, total, released. The totals add up to Total (600 + 400 = 1,000) and the
  // released parts to Released (200 + 100 = 300), which leaves 400 + 300 = 700 owed.
  t.Shares = {{1, core::BigInt(600), core::BigInt(200)}, {2, core::BigInt(400), core::BigInt(100)}};
  return t;
}

TEST(ModerationBridge, DeletingAFinalisedDealForfeitsItsUnreleasedRemainder) {
  BridgeFixture f;
  f.Prepare(kThreeReceipts, Finalised);
  f.logged.tranches[f.seeded.id] = {Tranche()};
  // Stands above the 700 owed, so the drop to 9,300 shows that exactly the forfeited part left the
  // pending amount.
  f.economics.pending_miner_release = 10'000;
  chain::Context ctx = f.Ctx();
  auto got = f.bridge->DeleteIntentForGovernance(ctx, kNow, f.seeded.id);
  ASSERT_TRUE(got) << got.error().Text();
  // All 700 left in the tranches goes to the fee sink as the fee; nothing is refunded.
  EXPECT_EQ(f.economics.calls,
            (std::vector<fakes::EconomicsCall>{
                {"TerminateFinalized", Address{}, core::BigInt(0), core::BigInt(700)}}));
  EXPECT_EQ(f.economics.pending_miner_release, 9'300);
  EXPECT_FALSE(f.logged.tranches.contains(f.seeded.id));
  const Intent in = f.Stored();
  // The 700 was part of the 5,000 paid at the start, so forfeiting it adds nothing to PaidFee.
  EXPECT_EQ(Dec(in.PaidFee), "5000");
  EXPECT_EQ(Dec(in.RefundedFee), "0");
  EXPECT_EQ(in.AccessReason, kAccessReasonGovernanceDelete);
  // The release state goes before the termination, and an intent that is already finalised settles
  // no session slot.
  EXPECT_EQ(f.logged.calls,
            (std::vector<std::string>{"delete release state 1", "terminate"}));
  EXPECT_EQ(f.EventTypes(), (std::vector<std::string>{"ostrel.storage.purge_queued",
                                                      "ostrel.storage.governance_delete"}));
}

TEST(ModerationBridge, AFailedDeletionLeavesNothingBehind) {
  struct Case {
    std::string name;
    std::function<void(Intent&)> state;
    std::function<void(BridgeFixture&)> arrange;
    int64_t now;
    std::string want;
  };
  const std::vector<Case> cases = {
      // A deal that paid less than its tranches still owe would get money back.
      {"deal would refund",
       [](Intent& in) {
         Finalised(in);
         // The tranches still owe 700, which is 25 more than this, hence the refund of 25 in the
         // message.
         in.PaidFee = core::BigInt(675);
       },
       [](BridgeFixture& f) { f.economics.pending_miner_release = 10'000; }, kNow,
       "storage module solvency mismatch: governance delete must forfeit the full remainder, "
       "got refund 25"},
      {"refund refused", Unfinalised,
       [](BridgeFixture& f) {
         // The refund is the last money call of such a deletion, so this case fails after the
         // miners' shares and the settlement have gone through.
         f.economics.failures.FailOn("RefundUnfinalized", core::Error::New("bank says no"));
       },
       kNow, "bank says no"},
      {"no economics",
       Unfinalised, [](BridgeFixture& f) { f.bridge.emplace(*ModerationBridge::New(
                        f.keeper.WithEconomics(nullptr), f.logged.Make(f.keeper))); },
       kNow, "storage economics adapter is unavailable"},
      {"no time", Unfinalised, nullptr, 0, "intent lifecycle transition is invalid"},
      {"expired upload", [](Intent& in) { in.Status = kIntentStatusExpired; }, nullptr, kNow,
       "intent is not in a valid state for this operation: status 6 cannot be "
       "governance-deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeFixture f;
    f.Prepare(kThreeReceipts, c.state);
    f.logged.tranches[f.seeded.id] = {Tranche()};
    // Runs after Prepare, so a broken economics fake or a replaced bridge cannot disturb the
    // setup.
    if (c.arrange) c.arrange(f);
    const Intent before = f.Stored();
    chain::Context ctx = f.Ctx();
    auto got = f.bridge->DeleteIntentForGovernance(ctx, c.now, f.seeded.id);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    // The transitions' log is not compared: it lives outside the store, so undoing the store's
    // writes does not empty it.
    EXPECT_EQ(f.Stored(), before);
    // Events have to be dropped with the writes, or a purge_queued would announce a deletion that
    // did not happen.
    EXPECT_TRUE(f.events.Events().empty());
  }
  BridgeFixture f;
  chain::Context ctx = f.Ctx();
  Hash unknown{};
  auto missing = f.bridge->DeleteIntentForGovernance(ctx, kNow, unknown);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(core::ErrorKind{kModuleCodespace, 1102}));
}

// Through the deal lifecycle's own transitions, a hold takes a live deal's receipts out of the
// active projection and its release puts them back.
TEST(ModerationBridge, TheLifecyclesTransitionsTakeALiveDealOutOfServiceAndBack) {
  BridgeFixture f;
  f.Prepare(kThreeReceipts, [](Intent& in) {
    in.Status = kIntentStatusFinalized;
    in.StorageStatus = kStorageStatusActive;
  });
  chain::Context ctx = f.Ctx();
  const Intent live = f.Stored();
  ActiveProjection p;
  // Collects the eligible receipts in p, and commitActiveProjection then writes them; without both
  // steps the miners would have no active receipts for the hold to remove.
  ASSERT_TRUE(activateEligibleReceipts(f.keeper, ctx, p, kNow, f.seeded.id, live));
  ASSERT_TRUE(commitActiveProjection(f.keeper, ctx, p, f.seeded.id, live));
  // An ASSERT, because a count of 0 here would let the check after the freeze pass for nothing.
  ASSERT_EQ(f.GetMiner(1).ActiveReceipts, 2u);
  const ModerationBridge bridge = NewModerationBridge(f.keeper);
  auto frozen = bridge.SetModerationAccessReason(ctx, kAccessReasonGovernanceFreeze, kNow,
                                                 f.seeded.id);
  ASSERT_TRUE(frozen) << frozen.error().Text();
  EXPECT_EQ(f.Stored().AccessReason, kAccessReasonGovernanceFreeze);
  EXPECT_EQ(f.GetMiner(1).ActiveReceipts, 0u);
  EXPECT_EQ(f.GetMiner(2).ActiveReceipts, 0u);
  auto released = bridge.SetModerationAccessReason(ctx, 0, kNow + 1, f.seeded.id);
  ASSERT_TRUE(released) << released.error().Text();
  EXPECT_EQ(f.Stored().AccessReason, 0);
  EXPECT_EQ(f.Stored().StorageStatus, kStorageStatusActive);
  // Back to the counts of kThreeReceipts, two for miner 1 and one for miner 2, so the release
  // restores each receipt once.
  EXPECT_EQ(f.GetMiner(1).ActiveReceipts, 2u);
  EXPECT_EQ(f.GetMiner(2).ActiveReceipts, 1u);
}

TEST(ModerationBridge, RefusesToBeBuiltWithoutTheDealTransitions) {
  KeeperFixture f;
  GovernanceTransitions t = LoggedTransitions().Make(f.keeper);
  t.terminate = nullptr;
  auto made = ModerationBridge::New(f.keeper, t);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Text(), "moderation bridge needs the deal transitions");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
