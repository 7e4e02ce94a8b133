/*
 * Checks the claim and completion messages of a repairing miner, using shards made in memory and
 * tasks whose commitment is computed from those same bytes. Shard makes the bytes, TaskFor wraps
 * them in a task, the builder turns both into a message, and ExpectProves works out from the
 * message and the shard whether the proof holds. The failing cases spoil such a pair and compare
 * the whole error text, which tells which check stopped the build.
 */
#include "cmd/zelk-miner/duties/repair/repair_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {
namespace {

const std::string kIntent(64, 'b');
// Segment 4 and shard 2 repeat the SegmentIndex and ShardIndex that TaskFor sets, so a task's ID
// and its fields agree.
const std::string kTaskID = "repair_" + kIntent + ":4:2";

core::Bytes Shard(size_t n) {
  core::Bytes b(n);
  // The pattern repeats after 251 bytes and 4096 leaves a remainder of 80, so neighbouring leaves
  // of 4096 bytes differ and a payload taken from the wrong leaf is noticed.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  return b;
}

storage::RepairTaskView TaskFor(const core::Bytes& shard, int32_t leaf_size, int32_t index) {
  storage::RepairTaskView t;
  t.TaskId = kTaskID;
  t.IntentId = kIntent;
  t.SegmentIndex = 4;
  t.ShardIndex = 2;
  // The commitment is fixed from the bytes as passed in. A test that alters its shard afterwards
  // therefore holds bytes that no longer match the task.
  t.ShardHash = core::HexEncode(storage::ShardHash(shard));
  t.ShardCid = "bafkreiexample";
  t.ShardSize = static_cast<int64_t>(shard.size());
  t.ProofLeafSize = leaf_size;
  t.ProofLeafIndex = index;
  return t;
}

// The completion as the chain checks it: the payload's SHA-256 climbs the path to the hash.
void ExpectProves(const storage::MsgCompleteRepair& msg, const core::Bytes& shard,
                  uint32_t leaf_size) {
  const storage::RepairCompletion& c = msg.Completion;
  auto payload = core::Base64DecodeStrict(
      std::string(c.ProofLeafPayloadBase64.begin(), c.ProofLeafPayloadBase64.end()));
  ASSERT_TRUE(payload.has_value());
  // Widened before the multiplication, so that it is not done in 32 bits. With leaves of 4096,
  // index 3 must begin at byte 12288.
  const size_t offset = size_t{c.ProofLeafIndex} * leaf_size;
  ASSERT_LE(offset + payload->size(), shard.size());
  EXPECT_TRUE(std::equal(payload->begin(), payload->end(), shard.begin() + offset));
  std::vector<storage::Hash> path;
  for (const core::Bytes& p : c.ProofMerklePath) {
    // std::copy does not check the room in its target, so the length is tested first.
    ASSERT_EQ(p.size(), 32u);
    storage::Hash h;
    std::copy(p.begin(), p.end(), h.begin());
    path.push_back(h);
  }
  storage::Hash root;
  ASSERT_EQ(c.ShardHash.size(), 32u);
  std::copy(c.ShardHash.begin(), c.ShardHash.end(), root.begin());
  EXPECT_EQ(root, storage::ShardHash(shard));
  EXPECT_TRUE(storage::VerifyMerkleProof(c.ProofLeafIndex, path, root, core::Sha256(*payload)));
}

TEST(RepairMessagesTest, ClaimCarriesTheSignerAndTheTaggedID) {
  auto msg = BuildMsgClaimRepair("cosmos1miner", kTaskID);
  ASSERT_TRUE(msg.has_value()) << msg.error().Text();
  EXPECT_EQ(msg->Signer, "cosmos1miner");
  EXPECT_EQ(msg->TaskId.size(), 32u);
  auto bad = BuildMsgClaimRepair("cosmos1miner", "repair_" + std::string(64, 'B') + ":4:2");
  EXPECT_FALSE(bad.has_value());
}

TEST(RepairMessagesTest, LeavesOf4096CompleteEveryLeafOfAMultiLeafShard) {
  const core::Bytes shard = Shard(3 * 4096 + 100);  // the last leaf is short
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const storage::RepairTaskView task = TaskFor(shard, 4096, i);
    auto msg = BuildMsgCompleteRepair("cosmos1miner", &task, shard);
    ASSERT_TRUE(msg.has_value()) << msg.error().Text();
    EXPECT_EQ(msg->Signer, "cosmos1miner");
    EXPECT_EQ(msg->Completion.ShardSize, shard.size());
    EXPECT_EQ(msg->Completion.ShardCid, "bafkreiexample");
    // 12388 bytes make four leaves, which pair up twice on the way to the root: two siblings for
    // each leaf, the short one included.
    EXPECT_EQ(msg->Completion.ProofMerklePath.size(), 2u);
    ExpectProves(*msg, shard, 4096);
  }
  const storage::RepairTaskView last = TaskFor(shard, 4096, 3);
  auto msg = BuildMsgCompleteRepair("cosmos1miner", &last, shard);
  ASSERT_TRUE(msg.has_value());
  // The short leaf is sent as its own 100 bytes, 12288 to 12388, without padding to 4096.
  EXPECT_EQ(*core::Base64DecodeStrict(std::string(msg->Completion.ProofLeafPayloadBase64.begin(),
                                                  msg->Completion.ProofLeafPayloadBase64.end())),
            core::Bytes(shard.end() - 100, shard.end()));
}

TEST(RepairMessagesTest, ALeafSizeOtherThan4096CannotProveAMultiLeafShard) {
  const core::Bytes shard = Shard(3 * 4096 + 100);
  // 1024 is an accepted leaf size and index 5 lies within the 13 leaves it gives, so the build
  // gets as far as the commitment. That was made over leaves of 4096, and a tree over other leaves
  // has another root.
  const storage::RepairTaskView task = TaskFor(shard, 1024, 5);
  auto msg = BuildMsgCompleteRepair("cosmos1miner", &task, shard);
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().Text(),
            "rebuilt shard does not match repair task commitment " + task.ShardHash);
}

TEST(RepairMessagesTest, AShardOfOneLeafHasAnEmptyPath) {
  // 3000 bytes fit in one leaf, so the root is that leaf's own SHA-256 and there is no sibling to
  // send.
  const core::Bytes shard = Shard(3000);
  storage::RepairTaskView task = TaskFor(shard, 4096, 0);
  task.ShardHash = "  0x" + task.ShardHash + "\n";  // prefix and blanks decode normally
  task.ShardCid.clear();
  auto msg = BuildMsgCompleteRepair("cosmos1miner", &task, shard);
  ASSERT_TRUE(msg.has_value()) << msg.error().Text();
  EXPECT_TRUE(msg->Completion.ProofMerklePath.empty());
  EXPECT_EQ(msg->Completion.ShardCid, "");
  EXPECT_EQ(core::Sha256(shard), storage::ShardHash(shard));
  ExpectProves(*msg, shard, 4096);
}

TEST(RepairMessagesTest, ChecksInOrder) {
  const core::Bytes shard = Shard(2 * 4096);
  struct Case {
    const char* name;
    std::function<void(storage::RepairTaskView&, core::Bytes&)> edit;
    // The whole text expected, except where it ends in "commitment ": there the loop adds the
    // task's hash, which is not known until TaskFor has run.
    std::string want;
  } cases[] = {
      {"no leaf size", [](auto& t, auto&) { t.ProofLeafSize = 0; },
       "repair task " + kTaskID + " names no leaf size"},
      {"leaf size too small", [](auto& t, auto&) { t.ProofLeafSize = 512; },
       "repair task leaf size 512 is outside the accepted range [1024, 1048576]"},
      {"leaf size too large", [](auto& t, auto&) { t.ProofLeafSize = 1048577; },
       "repair task leaf size 1048577 is outside the accepted range [1024, 1048576]"},
      {"bad task id", [](auto& t, auto&) { t.TaskId = "repair_x"; },
       "invalid repair task id \"repair_x\": expected <intent64>:<segment>:<shard>"},
      {"leaf index past the end", [](auto& t, auto&) { t.ProofLeafIndex = 2; },
       "leaf index 2 out of range [0, 2)"},
      {"shard shorter than committed",
       [](auto& t, auto& s) {
         // A size of 12288 puts index 1 in range, but its bytes 4096 to 8192 run past the 4106
         // that are left. The cut shard also fails its commitment, so this error shows that the
         // bounds are checked first.
         t.ShardSize = 3 * 4096;
         s.resize(4096 + 10);
         t.ProofLeafIndex = 1;
       },
       "repair leaf range out of shard bounds"},
      {"no commitment", [](auto& t, auto&) { t.ShardHash = " \t"; },
       "repair task " + kTaskID + " has no shard commitment to prove against"},
      {"short commitment", [](auto& t, auto&) { t.ShardHash = "abcd"; },
       "repair task " + kTaskID + " commitment: hash is 2 bytes, want 32"},
      {"changed byte", [](auto&, auto& s) { s[4096 + 9] ^= 1; },
       "rebuilt shard does not match repair task commitment "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, so that one edit does not reach the next. Index 1 is the second
    // of two leaves, and the changed byte 4105 lies in it.
    core::Bytes bytes = shard;
    storage::RepairTaskView task = TaskFor(shard, 4096, 1);
    c.edit(task, bytes);
    auto msg = BuildMsgCompleteRepair("cosmos1miner", &task, bytes);
    ASSERT_FALSE(msg.has_value());
    if (c.want.ends_with("commitment ")) {
      EXPECT_EQ(msg.error().Text(), c.want + task.ShardHash);
    } else {
      EXPECT_EQ(msg.error().Text(), c.want);
    }
  }
  auto none = BuildMsgCompleteRepair("cosmos1miner", nullptr, shard);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "repair task is nil");
}

}  // namespace
}  // namespace zelk::miner
