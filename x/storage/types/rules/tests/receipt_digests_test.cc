/*
 * Checks the receipt batch digest, the commit summary hash and the receipt tree against preimages
 * assembled byte by byte in the tests. The helpers BatchByHand, Leaf, Node and RootByHand rebuild
 * the expected values from tags, big-endian integers and raw hashes, so a changed field order or
 * width in the rules shows up as a different digest. The batch is hashed with Keccak-256, the rest
 * with SHA-256. The refusal tests pin both the error texts and which error wins when an input
 * breaks several rules. The last test grows one tree slot by slot and compares it with a full
 * rebuild after each step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/commit_summary_hash.h"
#include "x/storage/types/rules/receipt_batch.h"
#include "x/storage/types/rules/receipt_root.h"
#include "x/storage/types/rules/receipt_tree.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Filled;
using testing::Hex;
using testing::Put;
using testing::PutBE;
using testing::PutRaw;
using testing::Sha;

// Takes the rows by value, because the sort below must not reorder the list that the caller still
// uses for other digests.
Hash BatchByHand(const std::string& chain, uint32_t miner, std::vector<ReceiptRow> rows,
                 const Address& contract, const Hash& intent) {
  // The sort key is the flat slot number: segment 3 shard 1 gives 3 * 6 + 1 = 19, and segment 149
  // shard 5 gives 899. Keys are distinct for distinct slots only while the shard index stays below
  // 6.
  std::sort(rows.begin(), rows.end(), [](const ReceiptRow& a, const ReceiptRow& b) {
    return a.SegmentIndex * 6 + a.ShardIndex < b.SegmentIndex * 6 + b.ShardIndex;
  });
  core::Bytes p;
  Put(p, "ostrel/storage/receipt-batch");
  PutRaw(p, Sha(chain));
  // Twelve zero bytes pad the 20-byte address on the left to a 32-byte word.
  p.insert(p.end(), 12, 0);
  PutRaw(p, contract);
  p.push_back(0);
  p.push_back(2);
  PutBE(p, miner, 4);
  PutRaw(p, intent);
  PutBE(p, rows.size(), 2);
  for (const ReceiptRow& r : rows) {
    PutBE(p, r.SegmentIndex, 2);
    PutBE(p, r.ShardIndex, 1);
    PutRaw(p, r.ShardHash);
  }
  // The fixed part is 28 bytes of tag, 32 of chain hash, 12 + 20 of padded address, 2 single
  // bytes, 4 of miner, 32 of intent and 2 of row count, which makes 132. A row adds 2 + 1 + 32 =
  // 35.
  EXPECT_EQ(p.size(), 132 + 35 * rows.size());
  return eth::Keccak256(p);
}

TEST(ReceiptBatchTest, DigestByHandAndOrderFree) {
  std::vector<ReceiptRow> rows = {{3, 1, Filled(0x31)}, {0, 5, Filled(0x05)}, {3, 0, Filled(0x30)},
                                  {149, 5, Filled(0xff)}};
  // The same receipts in the opposite order must give the same digest, since sorting happens
  // before hashing.
  std::vector<ReceiptRow> reversed(rows.rbegin(), rows.rend());
  Hash intent = Filled(0x99);
  auto a = BatchHash("zelk-testnet-v2", 42, rows, kStoragePrecompileAddress, intent);
  auto b = BatchHash("zelk-testnet-v2", 42, reversed, kStoragePrecompileAddress, intent);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(Hex(*a), Hex(BatchByHand("zelk-testnet-v2", 42, rows, kStoragePrecompileAddress,
                                     intent)));
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(rows[0].SegmentIndex, 3);  // the caller's order is kept
  // Each input changes the digest.
  Address other;
  other.fill(1);
  std::vector<ReceiptRow> changed = rows;
  // One flipped bit in a single shard hash is enough to require a new digest; the slots and the
  // row count stay the same.
  changed[2].ShardHash[0] ^= 1;
  for (const auto& d : {BatchHash("zelk-mainnet", 42, rows, kStoragePrecompileAddress, intent),
                        BatchHash("zelk-testnet-v2", 43, rows, kStoragePrecompileAddress, intent),
                        BatchHash("zelk-testnet-v2", 42, rows, other, intent),
                        BatchHash("zelk-testnet-v2", 42, rows, kStoragePrecompileAddress,
                                  Filled(0x98)),
                        BatchHash("zelk-testnet-v2", 42, changed, kStoragePrecompileAddress,
                                  intent)}) {
    ASSERT_TRUE(d.has_value());
    EXPECT_NE(*d, *a);
  }
}

TEST(ReceiptBatchTest, Refusals) {
  // Fills slots in ascending order without gaps, so n rows are free of duplicates. For n = 128 the
  // last one is i = 127, which is segment 21, shard 1.
  auto many = [](size_t n) {
    std::vector<ReceiptRow> rows;
    for (size_t i = 0; i < n; ++i) {
      rows.push_back({static_cast<uint16_t>(i / 6), static_cast<uint8_t>(i % 6), Filled(1)});
    }
    return rows;
  };
  struct Case {
    std::string name;
    std::string chain;
    std::vector<ReceiptRow> rows;
    std::string error;  // empty: accepted
  };
  // Some rows break two rules to fix the order of checks: the chain id is judged before the count,
  // and rows are judged after sorting. In "sorted order decides", {1, 9} has key 15 and {200, 0}
  // has key 1200, so the shard error is reported although the bad segment comes first in the
  // input.
  const std::vector<Case> cases = {
      {"128 rows", "c", many(128), ""},
      {"129 rows", "c", many(129), "receipt count 129 outside 1..128"},
      {"no rows", "c", {}, "receipt count 0 outside 1..128"},
      {"chain of 64", std::string(64, 'c'), many(1), ""},
      {"chain of 65", std::string(65, 'c'), many(1), "chain id must be 1..64 bytes"},
      {"empty chain", "", many(1), "chain id must be 1..64 bytes"},
      {"empty chain before count", "", {}, "chain id must be 1..64 bytes"},
      {"slot 899", "c", {{149, 5, Filled(1)}}, ""},
      {"segment 150", "c", {{150, 0, Filled(1)}}, "segment 150 outside 0..149"},
      {"shard 6", "c", {{0, 6, Filled(1)}}, "shard 6 outside 0..5"},
      {"sorted order decides", "c", {{200, 0, Filled(1)}, {1, 9, Filled(1)}},
       "shard 9 outside 0..5"},
      {"duplicate", "c", {{4, 2, Filled(1)}, {4, 2, Filled(2)}}, "duplicate receipt slot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = BatchHash(c.chain, 1, c.rows, kStoragePrecompileAddress, Filled(7));
    EXPECT_EQ(got ? std::string() : got.error().Text(), c.error);
  }
}

TEST(CommitSummaryHashTest, ByHand) {
  Hash intent = Filled(0x42);
  core::Bytes empty;
  Put(empty, "ostrel/storage/commit-summary");
  PutRaw(empty, intent);
  PutBE(empty, 0, 2);
  // 29 bytes of tag, 32 of intent and a 2-byte count; an empty table adds nothing after the count.
  ASSERT_EQ(empty.size(), 63u);
  EXPECT_EQ(Hex(LastCommitHash(intent, 0, {})), Hex(core::Sha256(empty)));

  // The map iterates by ascending miner number whatever the order of this list, and the preimage
  // below follows that order: 5, 70000, 0xffffffff.
  std::map<uint32_t, Hash> table = {{0xffffffffu, Filled(3)}, {5, Filled(1)}, {70000, Filled(2)}};
  core::Bytes p;
  Put(p, "ostrel/storage/commit-summary");
  PutRaw(p, intent);
  PutBE(p, 9, 2);  // the count is written as given
  for (auto [miner, digest] : {std::pair{5u, Filled(1)}, std::pair{70000u, Filled(2)},
                               std::pair{0xffffffffu, Filled(3)}}) {
    PutBE(p, miner, 4);
    PutRaw(p, digest);
  }
  // Three entries of 4 + 32 bytes follow the header although the count field says 9, so the count
  // is not derived from the table.
  ASSERT_EQ(p.size(), 63u + 36 * 3);
  EXPECT_EQ(Hex(LastCommitHash(intent, 9, table)), Hex(core::Sha256(p)));
}

Hash Node(const Hash& l, const Hash& r) {
  core::Bytes p;
  Put(p, "ostrel/storage/receipt-node");
  PutRaw(p, l);
  PutRaw(p, r);
  return core::Sha256(p);
}

// The miner goes into the preimage before the slot, the reverse of the parameter order.
Hash Leaf(uint16_t slot, uint32_t miner, const Hash& shard_hash) {
  core::Bytes p;
  Put(p, "ostrel/storage/receipt-leaf");
  PutBE(p, miner, 4);
  PutBE(p, slot, 2);
  PutRaw(p, shard_hash);
  return core::Sha256(p);
}

// Folds all 1024 slots pairwise, ten rounds down to one hash. 1024 is a power of two, so i + 1
// stays in range at every level. Slots in the map must be below 1024, because they index the
// vector directly.
Hash RootByHand(const std::map<uint16_t, Hash>& leaves) {
  // An unused slot holds the plain SHA-256 of this text; it does not go through Leaf, so it
  // carries no miner or slot number.
  std::vector<Hash> level(1024, Sha("ostrel/storage/empty-receipt"));
  for (const auto& [slot, leaf] : leaves) level[slot] = leaf;
  while (level.size() > 1) {
    std::vector<Hash> next;
    for (size_t i = 0; i < level.size(); i += 2) next.push_back(Node(level[i], level[i + 1]));
    level = next;
  }
  return level[0];
}

TEST(ReceiptRootTest, RootsByHand) {
  EXPECT_EQ(Hex(ReceiptLeaf(3, 9, Filled(4))), Hex(Leaf(3, 9, Filled(4))));
  auto empty = ReceiptRoot({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(Hex(*empty), Hex(RootByHand({})));
  // The first slot, the last slot and one between them, given out of order, so that position in
  // the tree has to come from the slot and not from the list.
  std::vector<ReceiptFact> facts = {{1023, 7, Filled(0xa)}, {0, 8, Filled(0xb)}, {500, 9, Filled(0xc)}};
  Hash want = RootByHand({{1023, Leaf(1023, 7, Filled(0xa))},
                          {0, Leaf(0, 8, Filled(0xb))},
                          {500, Leaf(500, 9, Filled(0xc))}});
  auto got = ReceiptRoot(facts);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Hex(*got), Hex(want));
  std::reverse(facts.begin(), facts.end());
  EXPECT_EQ(*ReceiptRoot(facts), want);
}

TEST(ReceiptRootTest, Refusals) {
  struct Case {
    std::string name;
    std::vector<ReceiptFact> facts;
    std::string error;
  };
  // Facts are judged in input order, unlike the sorted rows of a batch: the repeated slot 7 is
  // reported before the later slot 2000, and slot 2000 before a later repeat.
  const std::vector<Case> cases = {
      {"slot 1024", {{1024, 1, Filled(1)}}, "receipt slot 1024 outside 0..1023"},
      {"slot 65535", {{65535, 1, Filled(1)}}, "receipt slot 65535 outside 0..1023"},
      {"duplicate", {{7, 1, Filled(1)}, {7, 2, Filled(2)}}, "duplicate receipt slot"},
      {"input order decides", {{7, 1, Filled(1)}, {7, 2, Filled(2)}, {2000, 1, Filled(1)}},
       "duplicate receipt slot"},
      {"range before later duplicate", {{2000, 1, Filled(1)}, {7, 1, Filled(1)}, {7, 1, Filled(1)}},
       "receipt slot 2000 outside 0..1023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReceiptRoot(c.facts);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// A tree built from some slots and filled one slot at a time has, after each slot, the root
// of the whole tree recomputed by hand over every leaf.
TEST(ReceiptTreeTest, FillingSlotsOneByOneKeepsTheRoot) {
  std::map<uint16_t, Hash> leaves;
  std::vector<ReceiptFact> start = {{3, 1, Filled(0x31)}, {1000, 2, Filled(0x32)}};
  for (const ReceiptFact& f : start) leaves[f.Slot] = Leaf(f.Slot, f.MinerID, f.ShardHash);
  auto tree = ReceiptTree::Build(start);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(Hex(tree->Root()), Hex(RootByHand(leaves)));
  // Covers both ends of the tree and the two slots on either side of its middle, 511 in the left
  // half and 512 in the right.
  for (uint16_t slot : {uint16_t{0}, uint16_t{1023}, uint16_t{512}, uint16_t{4}, uint16_t{511}}) {
    SCOPED_TRACE(slot);
    // The cast keeps the low byte, so slots 511 and 1023 both get 0xff as fill. Their leaves still
    // differ, because miner and slot are hashed too.
    const ReceiptFact f{slot, 7u + slot, Filled(static_cast<uint8_t>(slot))};
    ASSERT_TRUE(tree->Add(f).has_value());
    leaves[slot] = Leaf(f.Slot, f.MinerID, f.ShardHash);
    EXPECT_EQ(Hex(tree->Root()), Hex(RootByHand(leaves)));
  }
  // Refused additions leave the tree as it was.
  const Hash root = tree->Root();
  // Slot 3 is taken since Build. A different miner and shard hash do not make this a new receipt;
  // the slot alone decides.
  auto dup = tree->Add({3, 9, Filled(0x99)});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Text(), "duplicate receipt slot");
  auto far = tree->Add({1024, 9, Filled(0x99)});
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().Text(), "receipt slot 1024 outside 0..1023");
  EXPECT_EQ(tree->Root(), root);
  // An empty tree's root is the hand-made one too.
  EXPECT_EQ(Hex(ReceiptTree::Build({})->Root()), Hex(RootByHand({})));
}

}  // namespace
}  // namespace zelk::storage
