// The leaf draw, the completion check and the repair receipt digest against the known answers
// of testing/vectors/repair_tasks.py (hashlib), and the repair reward reserve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/assurance/repairs/repair_proof.h"
#include "x/storage/keeper/assurance/repairs/repair_reward.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"

namespace zelk::storage::keeper::testing {
namespace {

// The bytes run 1 to 32, all different, so a hash copied in reverse or from the wrong offset
// changes the expected digest.
Hash Counting() {
  Hash h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i + 1);
  return h;
}
Hash Filled(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

TEST(RepairReceiptDigest, HashesThe233BytePreimageAsAnIndependentSha256Does) {
  // 1,808 bytes is the length of the short last leaf of a 10,000-byte shard. The pattern repeats
  // every 251 bytes, not every 256, so a slip of one 256-byte block changes the content.
  core::Bytes leaf(1808);
  for (size_t i = 0; i < leaf.size(); ++i) leaf[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  const core::Bytes pre =
      RepairReceiptPreimage("zelk-test-1", 4, 7, 2, leaf, Counting(), Filled(0x77), Filled(0xA5));
  // The size is asserted before the slices below, because they read up to byte 93 and would run
  // out of range on a shorter preimage.
  ASSERT_EQ(pre.size(), kRepairReceiptPreimageBytes);
  EXPECT_EQ(std::string(pre.begin(), pre.begin() + 29), "ostrel/storage/repair-receipt");
  EXPECT_EQ(core::HexEncode(core::ByteView(pre).subspan(29, 32)),
            "c419c33d291bc873d3f4445494448fe09108f8f1cc4e2b74422a7275e83299cc");
  // Two hex digits make one byte, so this is 30 zero bytes followed by 0a 03, a 32-byte big-endian
  // word. The 140 bytes after it are not sliced here; only the digest below covers them.
  EXPECT_EQ(core::HexEncode(core::ByteView(pre).subspan(61, 32)),
            std::string(60, '0') + "0a03");
  EXPECT_EQ(core::HexEncode(RepairReceiptDigest("zelk-test-1", 4, 7, 2, leaf, Counting(),
                                                Filled(0x77), Filled(0xA5))),
            "6fd88d4c487f2826cd0e05b23e2161ec417495b48c8cc591920ca59f9e4f8dc8");
}

TEST(RepairLeafIndex, DrawsTheLeavesTheIndependentHashDraws) {
  struct Case {
    int64_t deadline;
    uint64_t shard_size;
    uint32_t leaf_size;
    uint32_t want;
  };
  // A 10,000-byte shard in leaves of 4,096 has three leaves, so the draws lie in 0 to 2. Leaves of
  // one byte give 1,000,003 possible draws, which makes a chance match unlikely. Deadlines one
  // second apart draw differently, and -1 pins how a negative deadline enters the hash.
  const std::vector<Case> cases = {
      {1'700'003'600, 10'000, 4096, 0}, {1'700'003'601, 10'000, 4096, 1},
      {1'700'003'602, 10'000, 4096, 0}, {1'700'003'603, 10'000, 4096, 2},
      {-1, 10'000, 4096, 0},            {1'700'003'600, 1'000'003, 1, 600'822},
      {1'700'003'603, 1'000'003, 1, 384'564}, {-1, 1'000'003, 1, 963'814},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.deadline) + " " + std::to_string(c.shard_size));
    auto leaf = repairLeafIndex(7, c.deadline, c.shard_size, c.leaf_size, Counting());
    ASSERT_TRUE(leaf.has_value()) << leaf.error().Text();
    EXPECT_EQ(*leaf, c.want);
  }
  // Either zero would leave no leaf to draw from, so both get the same refusal instead of an
  // index.
  for (auto [size, leaf] : std::vector<std::pair<uint64_t, uint32_t>>{{0, 4096}, {10, 0}}) {
    auto r = repairLeafIndex(7, 1, size, leaf, Counting());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "repair task is invalid: zero shard or leaf size");
  }
  // One-byte leaves make 2^40 of them, more than a 32-bit leaf index can number.
  auto many = repairLeafIndex(7, 1, uint64_t{1} << 40, 1, Counting());
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().Text(), "repair task is invalid: shard has too many proof leaves");
}

// Builds the task side that StoredCompletion answers: the same shard hash, size and leaf size,
// with the given leaf as the drawn one. The tests then break one side at a time.
RepairTask ClaimedTask(uint32_t leaf) {
  RepairTask t;
  t.ShardHash = StoredShardHash(0, 1);
  t.ShardSize = kShardBytes;
  t.ShardCID = "bafyshard";
  t.ProofLeafIndex = leaf;
  t.ProofLeafSize = kLeafBytes;
  return t;
}

TEST(VerifyRepairCompletion, AcceptsTheDrawnLeafAndRefusesEveryOtherAnswerInOrder) {
  // Leaf 2 is the short last leaf: 10,000 - 2 x 4096 = 1,808 bytes.
  for (uint32_t leaf : {0u, 1u, 2u}) {
    RepairCompletion c = StoredCompletion(leaf);
    // The task names a cid, so the completion has to repeat it; a task with an empty cid skips
    // this comparison, as a row below shows.
    c.ShardCid = "bafyshard";
    auto ok = verifyRepairCompletion(ClaimedTask(leaf), c);
    ASSERT_TRUE(ok.has_value()) << ok.error().Text();
    // On success the check returns the decoded leaf itself, whose size is 4,096 for leaves 0 and 1
    // and 1,808 for leaf 2.
    EXPECT_EQ(ok->size(), leaf == 2 ? 1808u : kLeafBytes);
  }
  struct Case {
    std::string name;
    void (*edit)(RepairTask&, RepairCompletion&);
    std::string want;
  };
  const std::string p = "repair possession proof is invalid: ";
  // Each row spoils one thing in a completion that is otherwise right for leaf 2, so the message
  // tells which check refused it. The long path is padded with empty nodes, so getting the cap
  // message shows that the path length is checked before the node sizes. The wrong node keeps its
  // 32 bytes, so only the computed root can give it away.
  const std::vector<Case> cases = {
      {"short hash", [](RepairTask&, RepairCompletion& c) { c.ShardHash.pop_back(); },
       p + "completion shard hash must be 32 bytes"},
      {"other hash", [](RepairTask&, RepairCompletion& c) { c.ShardHash[0] ^= 1; },
       p + "completion changed the shard hash"},
      {"size", [](RepairTask&, RepairCompletion& c) { c.ShardSize += 1; },
       p + "completion changed the shard size"},
      {"cid", [](RepairTask&, RepairCompletion& c) { c.ShardCid = "other"; },
       p + "completion changed the shard cid"},
      {"empty task cid takes any", [](RepairTask& t, RepairCompletion& c) {
         t.ShardCID.clear();
         c.ShardCid = "anything";
       }, ""},
      {"other leaf", [](RepairTask&, RepairCompletion& c) { c.ProofLeafIndex = 0; },
       p + "completion did not answer the chain-drawn leaf"},
      {"no draw", [](RepairTask& t, RepairCompletion&) { t.ProofLeafSize = 0; },
       p + "completion did not answer the chain-drawn leaf"},
      {"not base64", [](RepairTask&, RepairCompletion& c) { c.ProofLeafPayloadBase64 = {'!'}; },
       p + "invalid sampled leaf payload"},
      {"empty leaf", [](RepairTask&, RepairCompletion& c) { c.ProofLeafPayloadBase64.clear(); },
       p + "invalid sampled leaf payload"},
      {"long leaf", [](RepairTask&, RepairCompletion& c) {
         // A full first leaf is sent while the index still says 2. The wanted length follows from
         // the index: 10,000 - 2 x 4,096 = 1,808.
         const std::string text = core::Base64Encode(ShardLeaves(1)[0]);
         c.ProofLeafPayloadBase64.assign(text.begin(), text.end());
       }, p + "sampled leaf length 4096, want 1808"},
      {"long path", [](RepairTask&, RepairCompletion& c) { c.ProofMerklePath.resize(21); },
       p + "merkle path exceeds cap"},
      {"short node", [](RepairTask&, RepairCompletion& c) { c.ProofMerklePath[1].pop_back(); },
       p + "merkle node 1 is not 32 bytes"},
      {"wrong node", [](RepairTask&, RepairCompletion& c) { c.ProofMerklePath[0][3] ^= 1; },
       p + "sampled leaf does not belong to the shard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are built anew for each row, so an edit cannot leak into the next one.
    RepairTask t = ClaimedTask(2);
    RepairCompletion done = StoredCompletion(2);
    done.ShardCid = "bafyshard";
    c.edit(t, done);
    auto r = verifyRepairCompletion(t, done);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not touched
      // on a result that holds a value.
      EXPECT_TRUE(r.has_value()) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(r.error().Is(ErrRepairProofInvalid()));
  }
}

// Joins the gtest fixture base with the keeper, context and economics fake of ChallengeFixture.
class RepairReserve : public ::testing::Test, public ChallengeFixture {};

// Amounts go through text because they outgrow 64 bits: a million tokens is 10^24.
core::BigInt Wei(std::string_view text) { return core::BigInt(std::string(text)); }

TEST_F(RepairReserve, ReservesCappedRewardsAndPaysOrReleasesThemOnce) {
  struct Case {
    std::string name;
    std::string epoch;
    std::string remaining;
    uint32_t bps;
    std::string want;  // the reward; "0" reserves nothing
  };
  const std::string ost = "1000000000000000000";
  // Dropping the leading 1 of ost leaves 18 zeros, so "1000" plus those is 10^21. Of that, 7 bps
  // is 10^21 x 7 / 10,000 = 7 x 10^17, below the nominal 10^18, so the cap wins. Of 10^24 it is 7
  // x 10^20, so the nominal wins. With one unit less than the nominal left, nothing is reserved
  // rather than a part.
  const std::vector<Case> cases = {
      {"7 bps of 1,000 tokens", "epoch_4", "1000" + ost.substr(1), 7, "700000000000000000"},
      {"no cap", "epoch_4", "1000" + ost.substr(1), 0, ost},
      {"no cap, too little left", "epoch_4", "999999999999999999", 0, "0"},
      {"cap above the nominal", "epoch_4", "1000000" + ost.substr(1), 7, ost},
      {"no epoch", "", "1000" + ost.substr(1), 7, "0"},
      {"nothing left", "epoch_4", "0", 7, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    p.RepairRewardBudgetBps = c.bps;
    ASSERT_TRUE(SetParams(k, ctx, p));
    economics.mining_budget = EpochMiningBudget{c.epoch, Wei(c.remaining), core::BigInt(5)};
    economics.reward_pools = ZeroRewardPools();
    RepairTask t;
    ASSERT_TRUE(reserveAutomaticRepairReward(k, ctx, t));
    EXPECT_EQ(t.Reward, Wei(c.want));
    // A zero reward must leave no trace: no funding epoch on the task, and budget and pools as
    // they were.
    if (c.want == "0") {
      EXPECT_EQ(t.EpochID, "");
      EXPECT_EQ(economics.mining_budget.Remaining, Wei(c.remaining));
      EXPECT_EQ(economics.reward_pools, ZeroRewardPools());
      continue;
    }
    EXPECT_EQ(t.EpochID, c.epoch);
    // The reward moves from the budget's remainder into the pending pool, so their sum is
    // unchanged and the 5 already reserved for distribution stays.
    EXPECT_EQ(economics.mining_budget.Remaining, Wei(c.remaining) - Wei(c.want));
    EXPECT_EQ(economics.mining_budget.DistributionReserved, core::BigInt(5));
    EXPECT_EQ(economics.reward_pools.PendingRepairRewards, Wei(c.want));
  }
  // Consumed on completion, released to the emission storage pool on expiry, never below 0.
  chain::Context ctx = Ctx();
  RepairTask t;
  t.Reward = Wei("700");
  economics.reward_pools = ZeroRewardPools();
  economics.reward_pools.PendingRepairRewards = Wei("1000");
  economics.emission_pools = ZeroEmissionPools();
  economics.emission_pools.StoragePoolRemaining = Wei("5");
  ASSERT_TRUE(consumeRepairRewardReserve(k, ctx, t));
  EXPECT_EQ(economics.reward_pools.PendingRepairRewards, Wei("300"));
  // 300 is pending and the task asks for 700, so both ways out refuse. The exact balances after
  // the release below show that neither refusal wrote anything.
  for (auto op : {&consumeRepairRewardReserve, &releaseRepairRewardReserve}) {
    auto under = op(k, ctx, t);
    ASSERT_FALSE(under.has_value());
    EXPECT_EQ(under.error().Text(),
              "storage economics adapter is unavailable: repair reward reserve underflow");
  }
  t.Reward = Wei("300");
  ASSERT_TRUE(releaseRepairRewardReserve(k, ctx, t));
  EXPECT_EQ(economics.reward_pools.PendingRepairRewards, Wei("0"));
  // 5 + 300 = 305: the 700 consumed earlier did not reach the emission pool, only the released 300
  // did.
  EXPECT_EQ(economics.emission_pools.StoragePoolRemaining, Wei("305"));
  // A task without reward touches nothing.
  economics.failures.FailOn("GetRewardPools", core::Error::New("must not be read"));
  // The pool read is set to fail from here on, so success proves that both calls return before
  // reading it.
  t.Reward = core::BigInt(0);
  EXPECT_TRUE(consumeRepairRewardReserve(k, ctx, t));
  EXPECT_TRUE(releaseRepairRewardReserve(k, ctx, t));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
