// Challenge expiry: the outcomes by the state of the challenged slot, the automatic repair
// threshold, the 64-a-block limit, stale and corrupt index rows, and MsgExpireChallenge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/expiry/challenge_expiry.h"
#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"

namespace zelk::storage::keeper::testing {
namespace {

// The stored intent of miners 1 to 6 and the spare miner 7.
class ExpiryWorld : public ChallengeFixture {
 public:
  ExpiryWorld() {
    chain::Context ctx = Ctx();
    EXPECT_TRUE(SetParams(k, ctx, DefaultParams()));
    for (uint32_t id = 1; id <= 7; ++id) EXPECT_TRUE(PutEmptyMiner(k, ctx, id));
    intent.fill(0x61);
    EXPECT_TRUE(PutStoredIntent(k, ctx, intent, {}));
  }

  Hash intent{};
};

class ChallengeExpiry : public ::testing::Test, public ExpiryWorld {};

TEST_F(ChallengeExpiry, OutcomesFollowTheChallengedSlot) {
  struct Case {
    std::string name;
    void (*edit)(const Keeper&, chain::Context&, const Hash&);
    std::string event;
    std::string reason;  // of a void
    uint64_t failures;
    bool repair;
  };
  const std::vector<Case> cases = {
      {"the holder still owes it", [](const Keeper&, chain::Context&, const Hash&) {},
       "ostrel.storage.challenge_expired", "", 1, true},
      {"the slot moved to another miner", [](const Keeper& k, chain::Context& ctx, const Hash& id) {
         ASSERT_TRUE(k.store(ctx).Set(SlotReceiptKey(id, 0),
                                      EncodeReceipt(Receipt{7, StoredShardHash(0, 1), 5, {}})));
       }, "ostrel.storage.challenge_voided", "receipt_reassigned", 0, false},
      {"the receipt is gone and the intent terminated", [](const Keeper& k, chain::Context& ctx,
                                                          const Hash& id) {
         ASSERT_TRUE(k.store(ctx).Delete(SlotReceiptKey(id, 0)));
         Intent in = GetIntent(k, ctx, id)->value;
         in.Status = kIntentStatusTerminated;
         ASSERT_TRUE(SetIntent(k, ctx, id, in));
       }, "ostrel.storage.challenge_voided", "missing_receipt", 0, false},
      {"the receipt is gone, the term over", [](const Keeper& k, chain::Context& ctx,
                                                const Hash& id) {
         ASSERT_TRUE(k.store(ctx).Delete(SlotReceiptKey(id, 0)));
         Intent in = GetIntent(k, ctx, id)->value;
         in.ExpiresAtUnix = kNow;
         ASSERT_TRUE(SetIntent(k, ctx, id, in));
       }, "ostrel.storage.challenge_voided", "missing_receipt", 0, false},
      {"the receipt is gone while the intent still stores", [](const Keeper& k,
                                                               chain::Context& ctx,
                                                               const Hash& id) {
         ASSERT_TRUE(k.store(ctx).Delete(SlotReceiptKey(id, 0)));
       }, "ostrel.storage.challenge_expired", "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpiryWorld f;
    chain::Context ctx = f.Ctx();
    c.edit(f.k, ctx, f.intent);
    const Challenge ch = StoredChallenge(f.intent, kNow);
    ASSERT_TRUE(SetChallenge(f.k, ctx, ch));
    (void)f.events.Take();
    ASSERT_TRUE(ExpireOverdueChallenges(f.k, ctx, kNow));
    const std::vector<chain::Event> events = f.events.Take();
    const chain::Event* found = nullptr;
    for (const chain::Event& e : events) {
      if (e.type == c.event) found = &e;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->attributes[0].value, core::HexEncode(ch.ChallengeID));
    EXPECT_EQ(found->attributes[1].value, "1");
    EXPECT_EQ(found->attributes[2].value, core::HexEncode(f.intent));
    EXPECT_EQ(found->attributes[3].value, c.reason.empty() ? "merkle-por" : c.reason);
    EXPECT_TRUE(GetChallenge(f.k, ctx, ch.ChallengeID)->value.Expired);
    EXPECT_FALSE(*f.k.store(ctx).Has(ChallengeDeadlineKey(kNow, ch.ChallengeID)));
    const Miner m = f.StoredMiner(1);
    EXPECT_EQ(m.ProofFailure, c.failures);
    EXPECT_EQ(m.ConsecutiveFailures, c.failures);
    EXPECT_EQ(GetRepairTask(f.k, ctx, RepairTaskID(f.intent, 0, 0))->found, c.repair);
  }
}

TEST_F(ChallengeExpiry, RepairIsScheduledFromTheConfiguredFailureCount) {
  chain::Context ctx = Ctx();
  Params p = DefaultParams();
  p.AutoRepairMinFailures = 3;
  ASSERT_TRUE(SetParams(k, ctx, p));
  for (uint64_t failure = 1; failure <= 3; ++failure) {
    SCOPED_TRACE(failure);
    Challenge c = StoredChallenge(intent, kNow);
    c.ChallengeID[0] = static_cast<uint8_t>(failure);
    ASSERT_TRUE(SetChallenge(k, ctx, c));
    ASSERT_TRUE(ExpireOverdueChallenges(k, ctx, kNow));
    EXPECT_EQ(StoredMiner(1).ConsecutiveFailures, failure);
    EXPECT_EQ(GetRepairTask(k, ctx, RepairTaskID(intent, 0, 0))->found, failure == 3);
  }
}

TEST_F(ChallengeExpiry, AnAutomaticTaskOpensOnceAndReplacesOnlyAFinishedOne) {
  chain::Context ctx = Ctx();
  const Hash task_id = RepairTaskID(intent, 0, 0);
  // No epoch budget: the task opens without reward.
  Challenge c = StoredChallenge(intent, kNow);
  ASSERT_TRUE(SetChallenge(k, ctx, c));
  (void)events.Take();
  ASSERT_TRUE(ExpireOverdueChallenges(k, ctx, kNow));
  const RepairTask t = GetRepairTask(k, ctx, task_id)->value;
  EXPECT_EQ(t.Status, kRepairStatusPending);
  EXPECT_EQ(t.Reward, core::BigInt(0));
  EXPECT_EQ(t.EpochID, "");
  EXPECT_EQ(t.DeadlineUnix, kNow + 259'200);
  EXPECT_EQ(t.ShardCID, "");
  std::vector<chain::EventAttribute> requested;
  for (const chain::Event& e : events.Take()) {
    if (e.type == "ostrel.storage_repair_task_requested") requested = e.attributes;
  }
  ASSERT_EQ(requested.size(), 4u);
  EXPECT_EQ(requested[0].value, core::HexEncode(task_id));
  EXPECT_EQ(requested[2].value, "proof_timeout");
  EXPECT_EQ(requested[3].value, "0");
  // The listed unpaid task gets its reward in the first block whose budget has it; a second
  // failure while the task is live opens no other task and reserves nothing more.
  economics.mining_budget = EpochMiningBudget{"epoch_2", core::BigInt(10'000'000), core::BigInt(0)};
  Miner proved = StoredMiner(1);
  proved.ConsecutiveFailures = 0;
  ASSERT_TRUE(SetMiner(k, ctx, proved));
  c.ChallengeID[0] = 0x02;
  ASSERT_TRUE(SetChallenge(k, ctx, c));
  ASSERT_TRUE(ExpireOverdueChallenges(k, ctx, kNow));
  ASSERT_TRUE(ExpireOverdueChallenges(k, ctx, kNow));
  EXPECT_EQ(economics.mining_budget.Remaining, core::BigInt(9'993'000));
  EXPECT_EQ(GetRepairTask(k, ctx, task_id)->value.CreatedAtUnix, kNow);
  EXPECT_EQ(GetRepairTask(k, ctx, task_id)->value.Reward, core::BigInt(7'000));
  // Once it has finished, the next failure opens a new task under the same id, with reward.
  RepairTask done = GetRepairTask(k, ctx, task_id)->value;
  done.Status = kRepairStatusExpired;
  ASSERT_TRUE(SetRepairTask(k, ctx, done));
  chain::Context later = Ctx(kNow + 50);
  c.ChallengeID[0] = 0x03;
  ASSERT_TRUE(SetChallenge(k, later, c));
  ASSERT_TRUE(ExpireOverdueChallenges(k, later, kNow + 50));
  const RepairTask again = GetRepairTask(k, later, task_id)->value;
  EXPECT_EQ(again.Status, kRepairStatusPending);
  EXPECT_EQ(again.CreatedAtUnix, kNow + 50);
  EXPECT_EQ(again.Reward, core::BigInt(6'995));  // 7 bps of 9,993,000 wei, below 1 token
  EXPECT_EQ(again.EpochID, "epoch_2");
  EXPECT_EQ(again.RetainUntilUnix, 0);
}

TEST_F(ChallengeExpiry, AFailureTurnsARequestNobodyClaimedIntoTheAutomaticTask) {
  // The holder asked for its shard's repair (a request's task carries no reward, and miners
  // take rewarded ones); its next failure confirms the loss. A request nobody claimed gives way
  // to the automatic task, with its reward; one that a miner is rebuilding is left to it.
  struct Case {
    std::string name;
    bool claimed;
  };
  for (const Case& c : std::vector<Case>{{"open", false}, {"claimed by miner 7", true}}) {
    SCOPED_TRACE(c.name);
    ExpiryWorld world;
    world.economics.mining_budget =
        EpochMiningBudget{"epoch_2", core::BigInt(10'000'000), core::BigInt(0)};
    chain::Context asked = world.Ctx(kNow - 30);
    MsgRequestRepair req;
    req.Signer = Bech32(RosterAddress(1));
    req.IntentId = core::Bytes(world.intent.begin(), world.intent.end());
    const Hash h = StoredShardHash(0, 1);
    req.ShardHash = core::Bytes(h.begin(), h.end());
    req.ShardSize = kShardBytes;
    req.ShardCid = "requested-cid";
    auto opened = RequestRepair(world.k, asked, req);
    ASSERT_TRUE(opened) << opened.error().Text();
    const Hash task_id = RepairTaskID(world.intent, 0, 0);
    if (c.claimed) {
      MsgClaimRepair claim;
      claim.Signer = Bech32(RosterAddress(7));
      claim.TaskId = core::Bytes(task_id.begin(), task_id.end());
      auto taken = ClaimRepair(world.k, asked, claim);
      ASSERT_TRUE(taken) << taken.error().Text();
    }
    chain::Context ctx = world.Ctx();
    ASSERT_TRUE(SetChallenge(world.k, ctx, StoredChallenge(world.intent, kNow)));
    (void)world.events.Take();
    ASSERT_TRUE(ExpireOverdueChallenges(world.k, ctx, kNow));
    std::vector<std::string> reasons;
    for (const chain::Event& e : world.events.Take()) {
      if (e.type == "ostrel.storage_repair_task_requested") reasons.push_back(e.attributes[2].value);
    }
    const RepairTask t = GetRepairTask(world.k, ctx, task_id)->value;
    if (c.claimed) {
      EXPECT_EQ(t.Status, kRepairStatusClaimed);
      EXPECT_EQ(t.AssigneeID, 7u);
      EXPECT_EQ(t.Reward, core::BigInt(0));
      EXPECT_EQ(t.Reason, kRepairReasonMissingShard);
      EXPECT_TRUE(reasons.empty());
      EXPECT_EQ(world.economics.mining_budget.Remaining, core::BigInt(10'000'000));
      continue;
    }
    EXPECT_EQ(t.Status, kRepairStatusPending);
    EXPECT_EQ(t.Reason, kRepairReasonProofTimeout);
    EXPECT_EQ(t.Reward, core::BigInt(7'000));
    EXPECT_EQ(t.EpochID, "epoch_2");
    EXPECT_EQ(t.ShardCID, "");
    EXPECT_EQ(t.CreatedAtUnix, kNow);
    EXPECT_EQ(t.DeadlineUnix, kNow + 259'200);
    EXPECT_EQ(t.AssigneeID, 0u);
    EXPECT_EQ(reasons, std::vector<std::string>{"proof_timeout"});
    EXPECT_EQ(world.economics.mining_budget.Remaining, core::BigInt(9'993'000));
    // Its repair deadline moved with it: the due sweep finds it only at the new one.
    EXPECT_FALSE(*world.k.store(ctx).Has(RepairDueKey(kNow - 30 + 259'200, task_id)));
    EXPECT_TRUE(*world.k.store(ctx).Has(RepairDueKey(kNow + 259'200, task_id)));
  }
}

TEST_F(ChallengeExpiry, ATaskOpenedWithoutARewardGetsOneOnceTheBudgetHasIt) {
  // Three shards fail while the epoch's budget is empty: their tasks open unpaid, which miners
  // leave, and are listed. One failure each: no holder is taken for gone, so no walk of an
  // unresponsive holder comes to fund them.
  chain::Context ctx = Ctx();
  for (uint8_t shard = 0; shard < 3; ++shard) {
    Challenge c = StoredChallenge(intent, kNow);
    c.ChallengeID[0] = static_cast<uint8_t>(0x10 + shard);
    c.MinerID = StoredHolder(shard);
    c.ShardIndex = shard;
    c.ShardHash = StoredShardHash(shard, 1);
    c.SectorCommitment = c.ShardHash;
    ASSERT_TRUE(SetChallenge(k, ctx, c));
  }
  ASSERT_TRUE(ExpireOverdueChallenges(k, ctx, kNow));
  auto reward = [&](uint8_t shard) {
    return AmountOrZero(GetRepairTask(k, ctx, RepairTaskID(intent, 0, shard))->value.Reward);
  };
  auto listed = [&](uint8_t shard) {
    return *k.store(ctx).Has(UnpaidRepairKey(RepairTaskID(intent, 0, shard)));
  };
  for (uint8_t shard = 0; shard < 3; ++shard) {
    EXPECT_EQ(reward(shard), core::BigInt(0));
    EXPECT_TRUE(listed(shard));
  }
  // Blocks with nothing in the budget keep them listed.
  chain::Context later = Ctx(kNow + 5);
  ASSERT_TRUE(ExpireOverdueChallenges(k, later, kNow + 5));
  EXPECT_TRUE(listed(0));
  // One was claimed meanwhile (a holder rebuilding its own shard): it leaves the list unpaid.
  RepairTask claimed = GetRepairTask(k, ctx, RepairTaskID(intent, 0, 1))->value;
  claimed.Status = kRepairStatusClaimed;
  claimed.AssigneeID = 7;
  claimed.ClaimDeadlineUnix = kNow + 600;
  ASSERT_TRUE(SetRepairTask(k, ctx, claimed));
  // The budget has it: the other two are funded, once, and leave the list.
  economics.mining_budget = EpochMiningBudget{"epoch_2", core::BigInt(10'000'000), core::BigInt(0)};
  chain::Context funded = Ctx(kNow + 10);
  ASSERT_TRUE(ExpireOverdueChallenges(k, funded, kNow + 10));
  ASSERT_TRUE(ExpireOverdueChallenges(k, funded, kNow + 10));
  // In task id order, each 7 bps of what the budget then had.
  EXPECT_EQ(std::min(reward(0), reward(2)), core::BigInt(6'995));
  EXPECT_EQ(std::max(reward(0), reward(2)), core::BigInt(7'000));
  EXPECT_EQ(reward(1), core::BigInt(0));
  EXPECT_EQ(economics.mining_budget.Remaining, core::BigInt(10'000'000 - 7'000 - 6'995));
  for (uint8_t shard = 0; shard < 3; ++shard) EXPECT_FALSE(listed(shard));
  EXPECT_EQ(GetRepairTask(k, ctx, RepairTaskID(intent, 0, 0))->value.EpochID, "epoch_2");
}

TEST(ChallengeExpiryWalks, ADamagedRowOfOneWalkIsNamedAndTheBlocksExpiryAndOtherWalksGoOn) {
  // A row of each walk's list cut short by a byte: before, the walk's failure failed the whole
  // step, so no challenge closed in any block after while the row stayed.
  struct Case {
    std::string walk;
    core::Bytes row;
    std::string error;
  };
  core::Bytes unpaid = UnpaidRepairKey(Hash{});
  unpaid.pop_back();
  core::Bytes holder = HolderRepairsKey(9);
  holder.pop_back();
  core::Bytes sweep = HolderSweepKey(9);
  sweep.pop_back();
  const std::vector<Case> cases = {
      {"AdvanceUnpaidRepairs", unpaid, "malformed unpaid repair row " + core::HexEncode(unpaid)},
      {"AdvanceHolderRepairs", holder, "malformed holder repair row " + core::HexEncode(holder)},
      {"AdvanceHolderSweeps", sweep, "malformed holder sweep row " + core::HexEncode(sweep)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walk);
    ExpiryWorld f;
    chain::Context ctx = f.Ctx();
    // An unpaid task the funding walk finds, the budget now having it (a damaged row of its
    // own list sorts first and stops it).
    Challenge unfunded = StoredChallenge(f.intent, kNow - 10);
    unfunded.ChallengeID[0] = 0x71;
    unfunded.MinerID = StoredHolder(2);
    unfunded.ShardIndex = 2;
    unfunded.ShardHash = StoredShardHash(2, 1);
    unfunded.SectorCommitment = unfunded.ShardHash;
    ASSERT_TRUE(SetChallenge(f.k, ctx, unfunded));
    ASSERT_TRUE(ExpireOverdueChallenges(f.k, ctx, kNow - 10));
    const Hash task = RepairTaskID(f.intent, 0, 2);
    ASSERT_TRUE(*f.k.store(ctx).Has(UnpaidRepairKey(task)));
    f.economics.mining_budget =
        EpochMiningBudget{"epoch_2", core::BigInt(10'000'000), core::BigInt(0)};
    ASSERT_TRUE(f.k.store(ctx).Set(c.row, core::Bytes{1}));
    const Challenge ch = StoredChallenge(f.intent, kNow);
    ASSERT_TRUE(SetChallenge(f.k, ctx, ch));
    (void)f.events.Take();
    auto done = ExpireOverdueChallenges(f.k, ctx, kNow);
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_TRUE(GetChallenge(f.k, ctx, ch.ChallengeID)->value.Expired);
    EXPECT_EQ(f.StoredMiner(1).ProofFailure, 1u);
    std::vector<chain::Event> failed;
    for (const chain::Event& e : f.events.Take()) {
      if (e.type == "ostrel.storage.end_block_step_failed") failed.push_back(e);
    }
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], (chain::Event{"ostrel.storage.end_block_step_failed", {}}
                              .Add("entry", c.walk)
                              .Add("error", c.error)));
    // The funding walk funds the task unless its own list is the damaged one.
    const bool funded = c.walk != "AdvanceUnpaidRepairs";
    EXPECT_EQ(AmountOrZero(GetRepairTask(f.k, ctx, task)->value.Reward) > 0, funded);
    EXPECT_EQ(*f.k.store(ctx).Has(UnpaidRepairKey(task)), !funded);
  }
}

TEST_F(ChallengeExpiry, SixtyFourABlockAndStaleRowsOnlyDeleted) {
  chain::Context ctx = Ctx();
  for (int i = 0; i < 65; ++i) {
    Challenge c = StoredChallenge(intent, kNow - 5);
    c.ChallengeID[0] = static_cast<uint8_t>(i);
    c.ChallengeID[1] = 0x01;
    ASSERT_TRUE(SetChallenge(k, ctx, c));
  }
  ASSERT_TRUE(ExpireOverdueChallenges(k, ctx, kNow));
  EXPECT_EQ(StoredMiner(1).ProofFailure, 64u);
  Challenge last = StoredChallenge(intent, kNow - 5);
  last.ChallengeID[0] = 64;
  last.ChallengeID[1] = 0x01;
  EXPECT_FALSE(GetChallenge(k, ctx, last.ChallengeID)->value.Expired);
  // A row whose record is gone or carries a later deadline is deleted without an event.
  const Hash gone = Hash{0x99};
  ASSERT_TRUE(k.store(ctx).Set(ChallengeDeadlineKey(kNow - 9, gone), core::Bytes{1}));
  Challenge later = StoredChallenge(intent, kNow + 100);
  later.ChallengeID[0] = 0xEE;
  ASSERT_TRUE(SetChallenge(k, ctx, later));
  ASSERT_TRUE(k.store(ctx).Set(ChallengeDeadlineKey(kNow - 8, later.ChallengeID), core::Bytes{1}));
  (void)events.Take();
  ASSERT_TRUE(ExpireOverdueChallenges(k, ctx, kNow));
  EXPECT_EQ(StoredMiner(1).ProofFailure, 65u);
  EXPECT_FALSE(*k.store(ctx).Has(ChallengeDeadlineKey(kNow - 9, gone)));
  EXPECT_FALSE(*k.store(ctx).Has(ChallengeDeadlineKey(kNow - 8, later.ChallengeID)));
  EXPECT_TRUE(*k.store(ctx).Has(ChallengeDeadlineKey(kNow + 100, later.ChallengeID)));
  EXPECT_FALSE(GetChallenge(k, ctx, later.ChallengeID)->value.Expired);
  // A corrupt key fails the step.
  const core::Bytes bad = {prefix::kChallengeDeadline, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(k.store(ctx).Set(bad, core::Bytes{1}));
  auto r = ExpireOverdueChallenges(k, ctx, kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "corrupt challenge deadline key " + core::HexEncode(bad));
}

TEST_F(ChallengeExpiry, TheAuthorityExpiresOneChallengeAtOnce) {
  chain::Context ctx = Ctx();
  const Keeper ruled = k.WithAuthority(Bech32(Addr(0xAA)));
  const Challenge c = StoredChallenge(intent, kNow + 1000);
  ASSERT_TRUE(SetChallenge(ruled, ctx, c));
  MsgExpireChallenge msg;
  msg.Signer = Bech32(Addr(0xAB));
  msg.ChallengeId = core::Bytes(c.ChallengeID.begin(), c.ChallengeID.end());
  struct Case {
    std::string signer;
    core::Bytes id;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Bech32(Addr(0xAB)), msg.ChallengeId, "caller is not the storage authority"},
      {Bech32(Addr(0xAB)), core::Bytes(32, 7), "caller is not the storage authority"},
      {Bech32(Addr(0xAA)), core::Bytes(31, 7), "challenge record is invalid"},
      {Bech32(Addr(0xAA)), core::Bytes(32, 7), "challenge not found"},
  };
  for (const Case& cs : cases) {
    MsgExpireChallenge m;
    m.Signer = cs.signer;
    m.ChallengeId = cs.id;
    auto r = ExpireChallenge(ruled, ctx, m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), cs.want);
  }
  // Nobody is the authority while it is unset.
  msg.Signer = "";
  EXPECT_FALSE(ExpireChallenge(k, ctx, msg).has_value());
  msg.Signer = Bech32(Addr(0xAA));
  auto r = ExpireChallenge(ruled, ctx, msg);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->Ok);
  EXPECT_EQ(r->MinerId, 1u);
  EXPECT_EQ(StoredMiner(1).ProofFailure, 1u);
  // Closed already: answered again, nothing counted twice.
  auto again = ExpireChallenge(ruled, ctx, msg);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(StoredMiner(1).ProofFailure, 1u);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
