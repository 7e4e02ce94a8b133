/*
 * Checks BuildChallenge and BuildRetrievalProbe against records worked out independently: the
 * tests assemble the id preimage byte by byte, hash it and redraw the leaf index themselves. Two
 * tests fix the record for one input each, a table pins the limits and error texts of both
 * builders on the same arguments, and the others vary inputs to see which parts of the record
 * move. The same sample receipt and miner address are the starting point throughout.
 */
#include "x/storage/types/rules/challenge_builder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Filled;
using testing::Hex;
using testing::Put;
using testing::PutBE;
using testing::PutRaw;
using testing::Sha;

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Hashes the text "a|b|s" and reads the first eight bytes as a big-endian number. The tests draw
// the expected leaf index and the probe's nonce from it, so a change of the mixing rule in the
// library shows up as a failure.
uint64_t Mix(uint64_t a, uint64_t b, const std::string& s) {
  eth::Hash32 h = Sha(std::to_string(a) + "|" + std::to_string(b) + "|" + s);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v * 256 + h[i];
  return v;
}

// The fields hold different values, so two of them swapped in a preimage would change the hash.
// The four different bytes of MinerID also expose a wrong byte order.
ActiveReceipt Receipt() {
  ActiveReceipt r;
  r.IntentId = Filled(0xa1);
  r.MinerID = 0x01020304;
  r.SegmentIndex = 7;
  r.ShardIndex = 4;
  r.ShardHash = Filled(0xb2);
  r.CommittedHeight = 555;
  r.ActiveSeq = 31;
  return r;
}

Address Miner() {
  Address a;
  a.fill(0x3c);
  return a;
}

TEST(ChallengeBuilderTest, ChallengeRecordByHand) {
  ActiveReceipt r = Receipt();
  core::Bytes key = {2, 9, 9};
  uint64_t seed = 1000, assignment = 17;
  // After the key come leaf size, shard size, seed, assignment slot, seconds until the deadline
  // and the current time.
  auto got = BuildChallenge(r, Miner(), key, 1024, 10000, seed, assignment, 600, 1700000000);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const Challenge& c = *got;
  // The preimage is tag 24, seed 8, intent id 32, miner 4, segment 2, slot 2 and assignment 8,
  // which makes 80 bytes.
  core::Bytes p;
  Put(p, "ostrel/storage/challenge");
  PutBE(p, seed, 8);
  PutRaw(p, r.IntentId);
  PutBE(p, r.MinerID, 4);
  PutBE(p, r.SegmentIndex, 2);
  // The slot counts shards across segments, six to a segment: 7 * 6 + 4 = 46.
  PutBE(p, 7 * 6 + 4, 2);
  PutBE(p, assignment, 8);
  ASSERT_EQ(p.size(), 80u);
  Hash id = core::Sha256(p);
  std::string draw = Hex(r.IntentId) + Hex(r.ShardHash);
  EXPECT_EQ(c.SchemaVersion, 2);
  EXPECT_EQ(Hex(c.ChallengeID), Hex(id));
  EXPECT_EQ(c.IntentID, r.IntentId);
  EXPECT_EQ(c.MinerID, r.MinerID);
  EXPECT_EQ(c.SegmentIndex, 7);
  EXPECT_EQ(c.ShardIndex, 4);
  EXPECT_EQ(c.ShardHash, r.ShardHash);
  EXPECT_EQ(c.ShardSize, 10000u);
  // The nonce is the plain sum of seed and assignment, 1000 + 17, which is why the builder has an
  // overflow to refuse.
  EXPECT_EQ(c.Nonce, 1017u);
  EXPECT_EQ(c.DeadlineUnix, 1700000600);
  EXPECT_FALSE(c.Expired);
  EXPECT_EQ(c.ProofType, "merkle-por");
  EXPECT_EQ(Hex(c.ChallengeHash), Hex(Sha(Hex(id) + ":" + Hex(r.ShardHash))));
  EXPECT_EQ(c.MinerPublicKey, key);
  EXPECT_EQ(c.SectorCommitment, r.ShardHash);
  // The seal ties the shard hash to the miner's address, which the id preimage does not contain;
  // that one holds only the miner's number.
  EXPECT_EQ(Hex(c.MinerSeal), Hex(Sha(Hex(r.ShardHash) + ":" + Hex(Miner()))));
  EXPECT_EQ(c.LeafSize, 1024u);
  // 10000 bytes at 1024 per leaf: 10 leaves.
  EXPECT_EQ(c.LeafIndices, std::vector<uint32_t>{static_cast<uint32_t>(Mix(seed, assignment, draw) % 10)});
  EXPECT_EQ(c.SampleCount, 1u);
}

TEST(ChallengeBuilderTest, ProbeRecordByHand) {
  ActiveReceipt r = Receipt();
  uint64_t epoch = 12, seed = 0xfeedull;
  // The time is -100 and the deadline 30 seconds, so DeadlineUnix comes to -70: a time below zero
  // is accepted.
  auto got = BuildRetrievalProbe(r, Miner(), {}, 4096, 4096 * 5 + 1, epoch, seed, 30, -100);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const Challenge& c = *got;
  core::Bytes p;
  Put(p, "ostrel/storage/retrieval-probe");
  PutBE(p, epoch, 8);
  PutBE(p, seed, 8);
  PutRaw(p, r.IntentId);
  PutBE(p, r.MinerID, 4);
  PutBE(p, r.SegmentIndex, 2);
  // Here the probe writes the shard index itself, where the challenge writes the slot. With the
  // 30-byte tag the sum is 30 + 8 + 8 + 32 + 4 + 2 + 2 + 8 = 94.
  PutBE(p, r.ShardIndex, 2);
  PutBE(p, r.ActiveSeq, 8);
  ASSERT_EQ(p.size(), 94u);
  Hash id = core::Sha256(p);
  std::string draw = Hex(r.IntentId) + Hex(r.ShardHash);
  // Unlike the challenge's sum, this nonce is a hash draw over the seed and ActiveSeq, so it
  // cannot overflow. The leaf draw further down starts from it and from slot 46.
  uint64_t nonce = Mix(seed, r.ActiveSeq, draw);
  EXPECT_EQ(c.SchemaVersion, 2);
  EXPECT_EQ(Hex(c.ChallengeID), Hex(id));
  EXPECT_EQ(c.Nonce, nonce);
  EXPECT_EQ(c.DeadlineUnix, -70);
  EXPECT_EQ(c.ProofType, "retrieval-probe");
  EXPECT_EQ(Hex(c.ChallengeHash), Hex(Sha(Hex(id) + ":" + Hex(r.ShardHash))));
  EXPECT_TRUE(c.MinerPublicKey.empty());
  EXPECT_EQ(c.SectorCommitment, r.ShardHash);
  EXPECT_EQ(Hex(c.MinerSeal), Hex(Sha(Hex(r.ShardHash) + ":" + Hex(Miner()))));
  // 5 leaves and one byte: 6 leaves.
  EXPECT_EQ(c.LeafIndices, std::vector<uint32_t>{static_cast<uint32_t>(Mix(nonce, 46, draw) % 6)});
  EXPECT_EQ(c.SampleCount, 1u);
}

TEST(ChallengeBuilderTest, CommittedHeightPlaysNoPart) {
  ActiveReceipt a = Receipt(), b = Receipt();
  // The receipts now differ in this field alone, 555 against 1, so equal records show that it
  // enters no field and no hash.
  b.CommittedHeight = 1;
  EXPECT_EQ(*BuildChallenge(a, Miner(), {}, 1024, 5000, 1, 2, 10, 0),
            *BuildChallenge(b, Miner(), {}, 1024, 5000, 1, 2, 10, 0));
  EXPECT_EQ(*BuildRetrievalProbe(a, Miner(), {}, 1024, 5000, 1, 2, 10, 0),
            *BuildRetrievalProbe(b, Miner(), {}, 1024, 5000, 1, 2, 10, 0));
}

TEST(ChallengeBuilderTest, SmallShardHasOneLeaf) {
  auto c = BuildChallenge(Receipt(), Miner(), {}, 4096, 10, 5, 6, 10, 0);
  ASSERT_TRUE(c.has_value());
  // 10 bytes at 4096 per leaf round up to one leaf, and any draw modulo 1 is 0.
  EXPECT_EQ(c->LeafIndices, std::vector<uint32_t>{0});
}

// The defaults pass both builders, so a case states only the fields it changes.
struct Args {
  uint16_t segment = 7;
  uint8_t shard = 4;
  uint32_t leaf_size = 1024;
  uint64_t shard_size = 10000;
  uint64_t seed = 1;
  // The challenge's assignment slot, not the slot computed from segment and shard; the probe does
  // not receive it.
  uint64_t slot = 1;
  int64_t deadline = 60;
  int64_t now = 0;
  size_t key_len = 33;
};

struct Case {
  std::string name;
  Args args;
  std::string challenge_error;  // empty: accepted
  std::string probe_error;      // empty: accepted
};

// Each case goes through both builders because their rules differ: the challenge can overflow its
// nonce, and of the two only the probe refuses a 66-byte key.
TEST(ChallengeBuilderTest, ChecksAndTexts) {
  auto with = [](auto f) {
    Args a;
    f(a);
    return a;
  };
  // The slot limit is 16 bits: 10922 * 6 + 3 = 65535 fits, and one shard more does not. The leaf
  // limit is 2^20, and a tree of that size has paths of 20 entries. The huge shard has 2^64 - 1
  // leaves of one byte, so rounding the count up must not wrap. The last case breaks two rules and
  // pins which one is reported.
  const std::vector<Case> cases = {
      {"zero leaf size", with([](Args& a) { a.leaf_size = 0; }),
       "challenge geometry: leaf size 0 shard size 10000",
       "retrieval probe geometry: leaf size 0 shard size 10000"},
      {"zero shard size", with([](Args& a) { a.shard_size = 0; }),
       "challenge geometry: leaf size 1024 shard size 0",
       "retrieval probe geometry: leaf size 1024 shard size 0"},
      {"2^20 leaves", with([](Args& a) { a.shard_size = 1048576ull * 1024; }), "", ""},
      {"one byte more", with([](Args& a) { a.shard_size = 1048576ull * 1024 + 1; }),
       "challenge leaf count 1048577 outside [1,1048576]",
       "retrieval probe leaf count 1048577 outside [1,1048576]"},
      {"huge shard", with([](Args& a) { a.shard_size = kMaxU64; a.leaf_size = 1; }),
       "challenge leaf count 18446744073709551615 outside [1,1048576]",
       "retrieval probe leaf count 18446744073709551615 outside [1,1048576]"},
      {"slot 65535", with([](Args& a) { a.segment = 10922; a.shard = 3; }), "", ""},
      {"slot 65536", with([](Args& a) { a.segment = 10922; a.shard = 4; }),
       "challenge slot 65536 exceeds uint16 receipt slot space",
       "retrieval probe slot 65536 exceeds uint16 receipt slot space"},
      {"nonce overflow", with([](Args& a) { a.seed = kMaxU64; a.slot = 1; }),
       "challenge nonce overflow: seed 18446744073709551615 assignment slot 1", ""},
      {"nonce at the top", with([](Args& a) { a.seed = kMaxU64 - 1; a.slot = 1; }), "", ""},
      {"key of 65", with([](Args& a) { a.key_len = 65; }), "", ""},
      {"key of 66", with([](Args& a) { a.key_len = 66; }), "",
       "retrieval probe public key length 66 exceeds 65"},
      {"deadline 0", with([](Args& a) { a.deadline = 0; }),
       "challenge deadline: seconds 0 now 0", "retrieval probe deadline: seconds 0 now 0"},
      {"negative deadline", with([](Args& a) { a.deadline = -5; a.now = 7; }),
       "challenge deadline: seconds -5 now 7", "retrieval probe deadline: seconds -5 now 7"},
      {"now at the limit", with([](Args& a) { a.now = kMaxI64 - 60; }), "", ""},
      {"now one past", with([](Args& a) { a.now = kMaxI64 - 59; }),
       "challenge deadline: seconds 60 now 9223372036854775748",
       "retrieval probe deadline: seconds 60 now 9223372036854775748"},
      {"negative now", with([](Args& a) { a.now = -1000; }), "", ""},
      {"geometry before slot", with([](Args& a) { a.leaf_size = 0; a.segment = 60000; }),
       "challenge geometry: leaf size 0 shard size 10000",
       "retrieval probe geometry: leaf size 0 shard size 10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveReceipt r = Receipt();
    r.SegmentIndex = c.args.segment;
    r.ShardIndex = c.args.shard;
    core::Bytes key(c.args.key_len, 4);
    auto ch = BuildChallenge(r, Miner(), key, c.args.leaf_size, c.args.shard_size, c.args.seed,
                             c.args.slot, c.args.deadline, c.args.now);
    // The epoch stays 3 in each case; the case's seed goes in the seed position.
    auto pr = BuildRetrievalProbe(r, Miner(), key, c.args.leaf_size, c.args.shard_size, 3,
                                  c.args.seed, c.args.deadline, c.args.now);
    // Success becomes the empty text, which is the table's mark for accepted.
    EXPECT_EQ(ch ? std::string() : ch.error().Text(), c.challenge_error);
    EXPECT_EQ(pr ? std::string() : pr.error().Text(), c.probe_error);
    if (ch) {
      // Computed only for accepted cases, where the sum reaches the largest int64 at most; for
      // "now one past" it would overflow, which is undefined for signed numbers.
      EXPECT_EQ(ch->DeadlineUnix, c.args.now + c.args.deadline);
      EXPECT_EQ(ch->Nonce, c.args.seed + c.args.slot);
    }
  }
}

TEST(ChallengeBuilderTest, InputsChangeTheRecord) {
  ActiveReceipt r = Receipt();
  auto base = *BuildChallenge(r, Miner(), {}, 1024, 1 << 20, 10, 20, 60, 0);
  // This call and the next both reach the nonce 31, by 11 + 20 and 10 + 21. The id preimage holds
  // seed and assignment separately.
  auto other_seed = *BuildChallenge(r, Miner(), {}, 1024, 1 << 20, 11, 20, 60, 0);
  auto other_slot = *BuildChallenge(r, Miner(), {}, 1024, 1 << 20, 10, 21, 60, 0);
  EXPECT_NE(base.ChallengeID, other_seed.ChallengeID);
  EXPECT_NE(base.ChallengeID, other_slot.ChallengeID);
  EXPECT_NE(base.Nonce, other_seed.Nonce);
  auto probe = *BuildRetrievalProbe(r, Miner(), {}, 1024, 1 << 20, 1, 10, 60, 0);
  ActiveReceipt r2 = r;
  // ActiveSeq enters both the probe's id preimage and its nonce draw, so one step must change
  // both.
  r2.ActiveSeq += 1;
  auto probe2 = *BuildRetrievalProbe(r2, Miner(), {}, 1024, 1 << 20, 1, 10, 60, 0);
  EXPECT_NE(probe.Nonce, probe2.Nonce);
  EXPECT_NE(probe.ChallengeID, probe2.ChallengeID);
}

}  // namespace
}  // namespace zelk::storage
