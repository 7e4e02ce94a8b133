// The fee-free duty quotas across epochs, the announce limit, the pending reservations with
// their release, and the maintenance prechecks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/assurance/duty_quotas/free_duty.h"
#include "x/storage/keeper/assurance/duty_quotas/maintenance_precheck.h"
#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/types/records/state_free_duty.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper::testing {
namespace {

// Seeds the parameters, seven miners and one stored intent that the tests share. The constructor
// uses EXPECT_TRUE because fatal assertions return from the function, which a constructor does not
// allow.
class DutyWorld : public ChallengeFixture {
 public:
  DutyWorld() {
    chain::Context ctx = Ctx();
    EXPECT_TRUE(SetParams(k, ctx, DefaultParams()));
    for (uint32_t id = 1; id <= 7; ++id) EXPECT_TRUE(PutEmptyMiner(k, ctx, id));
    intent.fill(0x61);
    EXPECT_TRUE(PutStoredIntent(k, ctx, intent, {}));
  }

  // Changes what freeQuotaEpochID reads through the economics keeper; epoch 7 has the id
  // "epoch_7". Stored quota and pending records are not touched, which is what lets the tests see
  // stale ones.
  void Epoch(uint64_t n) { economics.epoch = TestEpoch(n); }

  Hash intent{};
};

// GoogleTest builds a new object for each test, so the seeding above runs again every time.
class FreeDuty : public ::testing::Test, public DutyWorld {};

TEST_F(FreeDuty, AProofQuotaRestartsInEachEpoch) {
  chain::Context ctx = Ctx();
  Params p = DefaultParams();
  p.FreeProofAttemptsPerEpoch = 3;
  ASSERT_TRUE(SetParams(k, ctx, p));
  const std::string signer = Bech32(RosterAddress(1));
  Epoch(7);
  // Reads the budget after each attempt, so that both functions are shown to use the same record:
  // 1, 2, then 3 of 3.
  for (uint32_t used = 1; used <= 3; ++used) {
    ASSERT_TRUE(ConsumeFreeProofAttempt(k, ctx, signer));
    EXPECT_EQ(FreeProofAttemptBudget(k, ctx, signer), (FreeDutyBudget{used, 3}));
  }
  auto refused = ConsumeFreeProofAttempt(k, ctx, signer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "free proof quota exhausted: signer " + signer +
                                        " used 3 of 3 free attempts in epoch epoch_7");
  // The wrapped message must still be recognisable as its base error, since callers can tell the
  // quotas apart by it.
  EXPECT_TRUE(refused.error().Is(ErrFreeProofQuotaExhausted()));
  Epoch(8);
  // The record still says 3 used in epoch_7 at this point; it reads as 0 because the ids differ.
  // The attempt that follows overwrites it with 1.
  EXPECT_EQ(FreeProofAttemptBudget(k, ctx, signer), (FreeDutyBudget{0, 3}));
  ASSERT_TRUE(ConsumeFreeProofAttempt(k, ctx, signer));
  EXPECT_EQ(FreeProofAttemptBudget(k, ctx, signer), (FreeDutyBudget{1, 3}));
  // The maintenance quota counts apart, from "epoch_1" before any epoch state.
  economics.epoch.reset();
  ASSERT_TRUE(ConsumeFreeMaintenanceAttempt(k, ctx, signer));
  // The limit of 240 comes from DefaultParams, as only the proof limit was changed above.
  EXPECT_EQ(FreeMaintenanceAttemptBudget(k, ctx, signer), (FreeDutyBudget{1, 240}));
  // The first dereference opens the result of the read, the second the optional value.
  auto stored = DecodeFreeDutyQuota(**k.store(ctx).Get(FreeMaintenanceQuotaKey(RosterAddress(1))));
  EXPECT_EQ(stored->EpochID, "epoch_1");
}

TEST_F(FreeDuty, SwitchedOffQuotasAndUnusableSigners) {
  chain::Context ctx = Ctx();
  Params p = DefaultParams();
  p.FreeProofAttemptsPerEpoch = 0;
  ASSERT_TRUE(SetParams(k, ctx, p));
  const std::string signer = Bech32(RosterAddress(1));
  EXPECT_EQ(FreeProofAttemptBudget(k, ctx, signer), (FreeDutyBudget{0, 0}));
  EXPECT_TRUE(ConsumeFreeProofAttempt(k, ctx, signer));
  // Success alone would not show that nothing was counted, so the store is checked for the key.
  EXPECT_FALSE(*k.store(ctx).Has(FreeProofQuotaKey(RosterAddress(1))));
  // An empty signer: (0, limit) for the flat quotas, (0, 0) for announcements; nothing counted.
  EXPECT_EQ(FreeMaintenanceAttemptBudget(k, ctx, ""), (FreeDutyBudget{0, 240}));
  EXPECT_EQ(FreeAnnounceAttemptBudget(k, ctx, ""), (FreeDutyBudget{0, 0}));
  EXPECT_TRUE(ConsumeFreeMaintenanceAttempt(k, ctx, ""));
  EXPECT_EQ(FreeMaintenanceAttemptBudget(k, ctx, "bad"), (FreeDutyBudget{0, 0}));
  // The same signer that gave an empty budget is an error here, because consuming passes the
  // decoding failure on.
  auto bad = ConsumeFreeMaintenanceAttempt(k, ctx, "bad");
  ASSERT_FALSE(bad.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the decoder's own words open.
  EXPECT_EQ(bad.error().Text().rfind("invalid signer: ", 0), 0u);
  // A corrupt record counts as none.
  ASSERT_TRUE(k.store(ctx).Set(FreeMaintenanceQuotaKey(RosterAddress(1)), core::Bytes{0, 9}));
  EXPECT_EQ(FreeMaintenanceAttemptBudget(k, ctx, signer), (FreeDutyBudget{0, 240}));
  // Counting replaces the unreadable two bytes with a valid record at 1.
  ASSERT_TRUE(ConsumeFreeMaintenanceAttempt(k, ctx, signer));
  EXPECT_EQ(FreeMaintenanceAttemptBudget(k, ctx, signer), (FreeDutyBudget{1, 240}));
}

TEST_F(FreeDuty, TheAnnounceLimitGrowsWithStakeCappedCapacity) {
  const uint64_t tib = uint64_t{1} << 40;
  struct Case {
    std::string name;
    uint64_t capacity;
    int64_t stake_tokens;
    uint64_t weight;
    uint32_t max;
    uint32_t want;
  };
  // The results follow from quotient plus one, cut to the maximum: half a TiB gives 0 + 1, 3.5 TiB
  // gives 3 + 1, and 100 TiB gives 101, cut to 60. Without stake the capacity counts as 0, and a
  // weight of 0 skips the division, so both end at 1. A maximum of 0 wins over everything.
  const std::vector<Case> cases = {
      {"below a TiB", tib / 2, 1'000'000, tib, 60, 1},
      {"3.5 TiB", tib * 7 / 2, 1'000'000, tib, 60, 4},
      {"capped at the maximum", tib * 100, 1'000'000, tib, 60, 60},
      {"no stake", tib * 7 / 2, 0, tib, 60, 1},
      {"weight 0", tib * 7 / 2, 1'000'000, 0, 60, 1},
      {"switched off", tib * 7 / 2, 1'000'000, tib, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    p.MinerAnnounceFreeWeightBytes = c.weight;
    p.MaxFreeAnnouncesPerEpoch = c.max;
    Miner m;
    m.CapacityBytes = c.capacity;
    // One million tokens at 10^18 units each make 10^24, which does not fit in 64 bits, hence the
    // big integers.
    m.Stake = core::BigInt(c.stake_tokens) * core::BigInt("1000000000000000000");
    EXPECT_EQ(freeAnnounceLimit(m, p), c.want);
  }
  chain::Context ctx = Ctx();
  // An address without a miner record is refused with the registry's error and not the quota's,
  // while the budget for it is just empty.
  auto stranger = ConsumeFreeAnnounceAttempt(k, ctx, Bech32(Addr(0x3E)));
  ASSERT_FALSE(stranger.has_value());
  EXPECT_EQ(stranger.error().Text(), "miner not found");
  EXPECT_EQ(FreeAnnounceAttemptBudget(k, ctx, Bech32(Addr(0x3E))), (FreeDutyBudget{0, 0}));
  const std::string signer = Bech32(RosterAddress(1));
  ASSERT_TRUE(ConsumeFreeAnnounceAttempt(k, ctx, signer));
  // The fixture's miner gets the minimum of one free announcement, so the second is refused. No
  // epoch was set, which is why the message names epoch_1.
  auto second = ConsumeFreeAnnounceAttempt(k, ctx, signer);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "free announce quota exhausted: signer " + signer +
                                       " used 1 of 1 free attempts in epoch epoch_1");
}

TEST_F(FreeDuty, APendingReservationIsReleasedWhenSettledOrWhenItsEpochEnds) {
  chain::Context ctx = Ctx();
  const std::string signer = Bech32(RosterAddress(1));
  const std::string busy = "too many fee-free duty transactions pending: ";
  Epoch(3);
  ASSERT_TRUE(ReservePendingFreeDutyTx(k, ctx, signer));
  ASSERT_TRUE(ReservePendingFreeDutyTx(k, ctx, signer));
  auto third = ReservePendingFreeDutyTx(k, ctx, signer);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().Text(),
            busy + "signer " + signer + " already has 2 fee-free duty transactions pending");
  // The settled duty gives its place back.
  ASSERT_TRUE(ReleasePendingFreeDutyTx(k, ctx, signer));
  EXPECT_EQ(*PendingFreeDutyTx(k, ctx, signer), 1u);
  ASSERT_TRUE(ReservePendingFreeDutyTx(k, ctx, signer));
  // One release and one reservation bring the count back to 2, so the limit holds again.
  EXPECT_FALSE(ReservePendingFreeDutyTx(k, ctx, signer).has_value());
  // A new epoch starts with none pending.
  Epoch(4);
  // The stored value still holds 2 for epoch_3; only the comparison of epochs makes it 0. The next
  // reservation starts from that 0 and stores 1 under epoch_4.
  EXPECT_EQ(*PendingFreeDutyTx(k, ctx, signer), 0u);
  ASSERT_TRUE(ReservePendingFreeDutyTx(k, ctx, signer));
  EXPECT_EQ(*PendingFreeDutyTx(k, ctx, signer), 1u);
  // Releasing more than was reserved stays at 0.
  ASSERT_TRUE(ReleasePendingFreeDutyTx(k, ctx, signer));
  // The first release already removed the key, so this one finds a count of 0 and must not wrap
  // below it.
  ASSERT_TRUE(ReleasePendingFreeDutyTx(k, ctx, signer));
  EXPECT_EQ(*PendingFreeDutyTx(k, ctx, signer), 0u);
  // A count stored without an epoch counts until released; other widths read as 0.
  ASSERT_TRUE(k.store(ctx).Set(PendingFreeDutyKey(RosterAddress(1)), core::Bytes{0, 0, 0, 2}));
  // Four bytes hold a count of 2 and no epoch, which is already the maximum although the current
  // epoch is 4.
  EXPECT_FALSE(ReservePendingFreeDutyTx(k, ctx, signer).has_value());
  ASSERT_TRUE(k.store(ctx).Set(PendingFreeDutyKey(RosterAddress(1)), core::Bytes{0, 0, 2}));
  // Three bytes are too short for a count and read as 0, so the reservation goes through and
  // replaces them.
  EXPECT_TRUE(ReservePendingFreeDutyTx(k, ctx, signer));
  // Refusals of the signer.
  auto empty = ReservePendingFreeDutyTx(k, ctx, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), busy + "empty signer");
  auto bad = ReservePendingFreeDutyTx(k, ctx, "bad");
  ASSERT_FALSE(bad.has_value());
  // Reserving puts the pending error in front of the decoding error, unlike the consume functions,
  // which return it bare.
  EXPECT_EQ(bad.error().Text().rfind(busy + "invalid signer: ", 0), 0u);
}

TEST_F(FreeDuty, PrechecksAnswerWhatTheHandlersWouldAccept) {
  chain::Context ctx = Ctx();
  MsgRequestRepair request;
  request.Signer = Bech32(Addr(0x0C));
  request.IntentId = core::Bytes(intent.begin(), intent.end());
  const Hash shard = StoredShardHash(0, 1);
  request.ShardHash = core::Bytes(shard.begin(), shard.end());
  request.ShardSize = kShardBytes;
  ASSERT_TRUE(RequestRepair(k, ctx, request));
  // The id is derived from the intent, segment 0 and shard 0, so the test can name the task
  // without reading it back.
  const Hash id = RepairTaskID(intent, 0, 0);
  const core::Bytes task(id.begin(), id.end());
  const std::string seven = Bech32(RosterAddress(7));
  EXPECT_TRUE(RepairClaimExemptPrecheck(k, ctx, task, seven));
  // Ids one byte too short and one byte too long for a 32-byte hash must answer no and not be
  // padded or cut.
  EXPECT_FALSE(RepairClaimExemptPrecheck(k, ctx, core::Bytes(31, 1), seven));
  EXPECT_FALSE(RepairClaimExemptPrecheck(k, ctx, core::Bytes(33, 1), seven));
  EXPECT_FALSE(RepairClaimExemptPrecheck(k, ctx, task, Bech32(Addr(0x3E))));
  // The intent's cutoff one second away leaves no claim window.
  Intent in = GetIntent(k, ctx, intent)->value;
  in.ExpiresAtUnix = kNow + 1;
  ASSERT_TRUE(SetIntent(k, ctx, intent, in));
  EXPECT_FALSE(RepairClaimExemptPrecheck(k, ctx, task, seven));
  // Takes the near expiry back, because the claim below needs a live intent with room for a claim
  // window.
  in.ExpiresAtUnix = 0;
  ASSERT_TRUE(SetIntent(k, ctx, intent, in));
  MsgClaimRepair claim;
  claim.Signer = seven;
  claim.TaskId = task;
  ASSERT_TRUE(ClaimRepair(k, ctx, claim));
  // Miner 7 holds a running claim, so miner 2 can neither claim nor complete.
  EXPECT_FALSE(RepairClaimExemptPrecheck(k, ctx, task, Bech32(RosterAddress(2))));
  EXPECT_TRUE(RepairCompleteExemptPrecheck(k, ctx, task, seven));
  EXPECT_FALSE(RepairCompleteExemptPrecheck(k, ctx, task, Bech32(RosterAddress(2))));
  // By now the claim has lapsed but the task has not, so the roles change: miner 7 can neither
  // complete nor claim again, and miner 2 may claim.
  chain::Context lapsed = Ctx(kNow + 3601);
  EXPECT_FALSE(RepairCompleteExemptPrecheck(k, lapsed, task, seven));
  EXPECT_TRUE(RepairClaimExemptPrecheck(k, lapsed, task, Bech32(RosterAddress(2))));
  EXPECT_FALSE(RepairClaimExemptPrecheck(k, lapsed, task, seven));
  // Delete completion: by the task's miner, while the slot no longer needs its copy.
  Receipt r{1, shard, 5, {}};
  ASSERT_TRUE(ensureDeleteTask(k, ctx, intent, 0, r, ShardRef{1, 0, kShardBytes},
                               kDeleteReasonMinerDrain, {}));
  // Rebuilt by hand only to derive the task's id. If these fields drift from what ensureDeleteTask
  // stores, the id finds no task and the checks that expect yes fail.
  DeleteTask d;
  d.SchemaVersion = 2;
  d.IntentID = intent;
  d.MinerID = 1;
  d.Generation = 1;
  d.ShardHash = shard;
  d.Reason = kDeleteReasonMinerDrain;
  const Hash did = DeleteTaskIDOf(d);
  const core::Bytes dtask(did.begin(), did.end());
  const std::string one = Bech32(RosterAddress(1));
  // The task's generation is the latest one, so a miner still named by the receipt gets no.
  EXPECT_FALSE(DeleteCompleteExemptPrecheck(k, ctx, dtask, one));  // miner 1 holds it still
  // Gives the slot to miner 7 with the same shard hash, so that only the holder changes.
  ASSERT_TRUE(k.store(ctx).Set(SlotReceiptKey(intent, 0), EncodeReceipt(Receipt{7, shard, 5, {}})));
  EXPECT_TRUE(DeleteCompleteExemptPrecheck(k, ctx, dtask, one));
  // Miner 7 holds the slot now, but the task belongs to miner 1.
  EXPECT_FALSE(DeleteCompleteExemptPrecheck(k, ctx, dtask, seven));
  // With no receipt at all the answer is yes again, by a different branch.
  ASSERT_TRUE(k.store(ctx).Delete(SlotReceiptKey(intent, 0)));
  EXPECT_TRUE(DeleteCompleteExemptPrecheck(k, ctx, dtask, one));
  MsgCompleteDelete done;
  done.Signer = one;
  done.TaskId = dtask;
  ASSERT_TRUE(CompleteDelete(k, ctx, done));
  // Once completed, the task is no longer pending, so a repeat is not let through.
  EXPECT_FALSE(DeleteCompleteExemptPrecheck(k, ctx, dtask, one));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
