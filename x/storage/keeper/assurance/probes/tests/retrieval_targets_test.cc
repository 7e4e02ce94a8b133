// The retrieval targets a retrieval module reads and the check of a served leaf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_targets.h"

namespace zelk::storage::keeper::testing {
namespace {

// Stores miner 2 with two shards of 10'000 bytes and miner 5 with one, so the targets sit at
// positions 0 (miner 2, sequence 1), 1 (miner 2, sequence 2) and 2 (miner 5, sequence 1).
class TargetFixture : public ChallengeFixture {
 public:
  TargetFixture() {
    StoreProbeless();
    AddStoringMiner(2, 10'000, 2);
    AddStoringMiner(5, 10'000, 1);
  }
  // Kept out of the constructor because a gtest ASSERT returns from the function it stands in and
  // so needs one that returns void.
  void StoreProbeless() {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetParams(k, ctx, DefaultParams()));
  }
  // The sibling hashes of leaf `index` in the shard built from `tag`, in the hex form
  // VerifyRetrievalLeaf takes. The result is dereferenced unchecked, so `index` must be a leaf of
  // that shard.
  std::vector<std::string> PathOf(uint8_t tag, int64_t index) {
    std::vector<std::string> out;
    const std::vector<Hash> nodes = *BuildMerklePath(LeafHashesOf(tag), index);
    for (const Hash& h : nodes) {
      out.push_back(core::HexEncode(h));
    }
    return out;
  }
};

TEST(RetrievalTargets, PositionsRunOverMinersThenSequences) {
  TargetFixture f;
  chain::Context ctx = f.Ctx();
  auto count = RetrievalTargetCount(f.k, ctx);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3u);
  const std::vector<Hash> want = {RosterIntent(2, 1), RosterIntent(2, 2), RosterIntent(5, 1)};
  for (uint64_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto t = RetrievalTargetAt(f.k, ctx, i);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->IntentID, core::HexEncode(want[i]));
    EXPECT_EQ(t->ShardSize, 10'000);
    EXPECT_EQ(t->LeafSize, 4096);
    // 10'000 bytes in leaves of 4096 make two full leaves and a last one of 1808.
    EXPECT_EQ(t->LeafCount, 3);
    EXPECT_EQ(t->SectorCommitment, t->ShardHash);
  }
  // Three targets end at position 2; the position after them gives an empty result, not an error.
  EXPECT_FALSE(RetrievalTargetAt(f.k, ctx, 3).has_value());
}

TEST(RetrievalTargets, LeafGeometryAndTheMerklePath) {
  TargetFixture f;
  chain::Context ctx = f.Ctx();
  auto t = RetrievalTargetAt(f.k, ctx, 0);
  ASSERT_TRUE(t.has_value());
  const std::vector<core::Bytes> leaves = ShardLeaves(1);
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_EQ(leaves[2].size(), 1808u);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto ok = VerifyRetrievalLeaf(f.k, ctx, *t, i, leaves[i], f.PathOf(1, i));
    EXPECT_TRUE(ok) << ok.error().Text();
  }
  struct Case {
    const char* name;
    int32_t index;
    core::Bytes leaf;
    std::vector<std::string> path;
    std::string want;
  };
  // One changed bit keeps the leaf at 4096 bytes, so it passes the size check and fails at the
  // proof itself.
  core::Bytes flipped = leaves[1];
  flipped[0] ^= 1;
  // Each row trips a different check, and the texts pin their order: the 21 nodes are not even
  // hexadecimal, yet the path length is what gets reported. Index 3 and index -1 are refused with
  // different texts.
  const std::vector<Case> cases = {
      {"index 3", 3, leaves[2], f.PathOf(1, 2), "invalid request: leaf index 3 outside 3 leaves"},
      {"index -1", -1, leaves[0], f.PathOf(1, 0), "invalid request: probe geometry"},
      {"last leaf of 4096 bytes", 2, leaves[0], f.PathOf(1, 2),
       "invalid request: leaf is 4096 bytes, want 1808"},
      {"21 nodes", 0, leaves[0], std::vector<std::string>(21, "zz"),
       "invalid request: merkle path length 21 above 20"},
      {"a bad node", 0, leaves[0], {"abcd"},
       "invalid request: merkle path node: hash is 2 bytes, want 32"},
      {"a wrong leaf", 1, flipped, f.PathOf(1, 1),
       "invalid request: merkle proof does not verify against the shard commitment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = VerifyRetrievalLeaf(f.k, ctx, *t, c.index, c.leaf, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(r.error().Is(core::ErrorKind{"storagev2", 1101}));
  }
  // The leaf and its path still fit the stored shard; just the target's commitment differs. The
  // refusal is therefore a state error about the snapshot, not a failed proof.
  RetrievalTarget drifted = *t;
  drifted.SectorCommitment = core::HexEncode(ShardRoot(2));
  auto d = VerifyRetrievalLeaf(f.k, ctx, drifted, 0, leaves[0], f.PathOf(1, 0));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "intent is not in a valid state for this operation: probe "
                              "snapshot drifted from the live shard");
}

TEST(RetrievalTargets, AnIneligibleRowGivesNoTarget) {
  TargetFixture f;
  {
    chain::Context ctx = f.Ctx();
    auto in = GetIntent(f.k, ctx, RosterIntent(2, 1));
    in->value.AccessReason = 1;
    ASSERT_TRUE(SetIntent(f.k, ctx, RosterIntent(2, 1), in->value));
  }
  chain::Context ctx = f.Ctx();
  // The ineligible row keeps its position and reads as empty; the rows after it do not move up to
  // fill position 0.
  EXPECT_FALSE(RetrievalTargetAt(f.k, ctx, 0).has_value());
  EXPECT_TRUE(RetrievalTargetAt(f.k, ctx, 1).has_value());
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
