/*
 * Exercises how a shard's claimed hash is judged and how its digests are computed. The accepted
 * hash is the Merkle root over 4096-byte leaves, which equals the plain SHA-256 only while the
 * shard fits in one leaf, so the sizes are chosen on both sides of that limit. ShardHasher must
 * reach the same two digests piece by piece as the functions that take the whole shard. The last
 * tests cover the hex and CID helpers around them.
 */
#include "cmd/zelk-miner/store/shard_hash_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cmd/zelk-miner/store/hex_values.h"
#include "cmd/zelk-miner/store/shard_digests.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/encoding/cid.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::miner {
namespace {

// The bytes depend on the index alone, so separate calls with one size give equal data and can be
// compared by digest.
core::Bytes Pattern(size_t n) {
  core::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

TEST(ShardHashRulesTest, WholeShardDigestClaimIsRefusedOnlyWhenItDiffersFromTheRoot) {
  // 5000 bytes make two leaves, of 4096 and 904 bytes; 4000 bytes make one.
  const core::Bytes big = Pattern(5000), small = Pattern(4000);
  // Two leaves: the root is SHA-256(hex(leaf0) hex(leaf1)), not the digest of the whole.
  const auto l0 = core::Sha256(core::ByteView(big).subspan(0, 4096));
  const auto l1 = core::Sha256(core::ByteView(big).subspan(4096));
  const storage::Hash leaves[2] = {l0, l1};
  const std::string root = core::HexEncode(storage::MerkleRoot(leaves));
  ASSERT_EQ(ServedSectorRoot(big, 4096), root);

  // The claim is a true digest of these bytes but of the wrong kind, and gets a message of its own
  // instead of the general mismatch.
  auto refused = ResolveShardHash(ServedShardDigest(big), big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "shard_hash must be the Merkle root of the shard's 4096-byte leaves (" + root +
                "), not sha256 of the whole shard");

  // With a single leaf the root is that leaf's hash, so the same kind of claim is now correct.
  auto accepted = ResolveShardHash(ServedShardDigest(small), small);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(accepted->hash, core::HexEncode(core::Sha256(small)));
  EXPECT_EQ(accepted->leaf_size, 4096);
}

TEST(ShardHashRulesTest, ClaimForms) {
  const core::Bytes data = Pattern(9000);
  const std::string root = ServedSectorRoot(data, 4096);
  std::string upper = root;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string name, claim, error;
  };
  // An empty error means the claim must be accepted. In each such case the result is the root in
  // plain lower case, whatever prefix or capitals the claim had; an empty claim takes the computed
  // root.
  const Case cases[] = {
      {"empty adopts", "", ""},
      {"exact", root, ""},
      {"0x upper", "0x" + upper, ""},
      {"0X upper", "0X" + upper, ""},  // lower-cased first, so "0X" is removed too
      {"other", std::string(64, 'a'),
       "shard hash mismatch: got " + std::string(64, 'a') +
           ", want the 4096-byte-leaf Merkle root " + root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ResolveShardHash(c.claim, data);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->hash, root);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(ShardHashRulesTest, LeafHashesEdges) {
  // A leaf size of zero or below gives an empty result rather than a division into leaves. Empty
  // data still has one leaf, the hash of no bytes, and 8193 bytes are two full leaves plus one of
  // a single byte.
  EXPECT_TRUE(ServedLeafHashes(Pattern(10), 0).empty());
  EXPECT_EQ(ServedSectorRoot(Pattern(10), -1), "");
  const auto none = ServedLeafHashes({}, 4096);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], core::Sha256({}));
  EXPECT_EQ(ServedLeafHashes(Pattern(8193), 4096).size(), 3u);
}

TEST(ShardHashRulesTest, RawCidCarriesTheWholeShardDigest) {
  // Two leaves, so the root and the whole digest differ and the test can tell which one the CID
  // carries.
  const core::Bytes data = Pattern(5000);
  const std::string cid = RawCIDForBytes(data);
  ASSERT_TRUE(cid.starts_with("b")) << cid;
  auto parsed = encoding::Cid::Parse(cid);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->version(), 1u);
  EXPECT_EQ(parsed->codec(), encoding::kCodecRaw);
  EXPECT_EQ(parsed->hash().code(), encoding::kMultihashSha2_256);
  EXPECT_EQ(core::HexEncode(parsed->hash().digest()), ServedShardDigest(data));
  EXPECT_EQ(RawCIDForHash("xyz"), "");
}

// A shard's two digests taken in one pass, piece by piece, are the root and the whole digest,
// at lengths around the pieces' size (16 leaves) and the leaves'.
TEST(ShardHashRulesTest, DigestsInOnePassAreTheRootAndTheWholeDigest) {
  // Past ShardHasher::kBesideBytes the whole digest runs on a thread of its own.
  const size_t beside = ShardHasher::kBesideBytes;
  for (size_t n : {size_t{0}, size_t{1}, size_t{4096}, size_t{65536}, size_t{65537},
                   size_t{3 * 65536 + 4095}, beside, 3 * beside + 4097}) {
    SCOPED_TRACE(n);
    const core::Bytes b = Pattern(n);
    const ShardDigests d = DigestsOf(b);
    EXPECT_EQ(d.root_hex, ServedSectorRoot(b, 4096));
    EXPECT_EQ(d.sha256_hex, ServedShardDigest(b));
  }
}

// A hasher digesting beside its caller gives the same digests whatever the pieces (small ones,
// leaving the thread asleep between them; one from another buffer, after which the caller
// digests the rest itself), and one dropped unfinished stops its thread.
TEST(ShardHashRulesTest, DigestsBesideTheCallerMatchWhateverThePieces) {
  const size_t size = 2 * ShardHasher::kBesideBytes + 4096 * 3 + 17;
  const core::Bytes b = Pattern(size);
  struct Case {
    const char* name;
    size_t piece;
    bool elsewhere;  // the middle piece comes from a copy of the bytes
  };
  for (const Case& c : {Case{"leaf pieces", 4096, false}, Case{"large pieces", 24576 * 40, false},
                        Case{"a piece from elsewhere", 24576, true}}) {
    SCOPED_TRACE(c.name);
    // The hasher is told the full size and the buffer up front; the pieces must then arrive in
    // order from the first byte.
    ShardHasher h(b.size(), b.data());
    const core::Bytes copy = b;
    for (size_t at = 0; at < b.size(); at += c.piece) {
      const size_t n = std::min(c.piece, b.size() - at);
      // True for the one piece that holds the middle byte. Were that byte 30000, with pieces of
      // 24576 it would be the second, as 24576 <= 30000 < 49152.
      const bool middle = at <= b.size() / 2 && b.size() / 2 < at + n;
      const uint8_t* from = c.elsewhere && middle ? copy.data() : b.data();
      h.Update(core::ByteView(from + at, n));
    }
    const ShardDigests d = h.Finish();
    EXPECT_EQ(d.root_hex, ServedSectorRoot(b, 4096));
    EXPECT_EQ(d.sha256_hex, ServedShardDigest(b));
  }
  ShardHasher dropped(b.size(), b.data());
  dropped.Update(core::ByteView(b.data(), 4096 * 10));
  // The moved-to hasher carries on at byte 40960, where the first stopped. Neither is finished, so
  // leaving the test destroys one with work still open; b is declared earlier and outlives both.
  ShardHasher moved = std::move(dropped);
  moved.Update(core::ByteView(b.data() + 4096 * 10, 4096));
}

TEST(ShardHashRulesTest, HexDecodeLoose) {
  // Blanks and prefix go first, then the odd digit count is filled with a leading zero: "abc"
  // reads as 0a bc.
  auto b = HexDecodeLoose(" 0xabc ");
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(*b, (core::Bytes{0x0a, 0xbc}));
  auto bad = HexDecodeLoose("0g");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid hex digit 'g'");
}

TEST(HexValuesTest, FixedWidthValues) {
  auto h = Hash32FromHex("  0x" + std::string(64, 'A') + " ");
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ((*h)[31], 0xaa);
  // Two digits make a byte, so 62 digits are 31 bytes, and the 42 digits below are 21.
  EXPECT_EQ(Hash32FromHex(std::string(62, 'a')).error().Text(), "hash is 31 bytes, want 32");
  EXPECT_TRUE(Hash32FromHex("zz").error().Text().starts_with("decode hex hash: "));
  EXPECT_EQ(Addr20FromHex("0x" + std::string(42, '1')).error().Text(),
            "address is 21 bytes, want 20");
  EXPECT_TRUE(Addr20FromHex("0x" + std::string(40, '1')));
  // 100 bytes fit in one leaf, so the commitment is their plain SHA-256.
  EXPECT_EQ(SectorCommitmentHex(Pattern(100), 4096), core::HexEncode(core::Sha256(Pattern(100))));
  EXPECT_EQ(SectorCommitmentHex(Pattern(100), 0), "");
}

}  // namespace
}  // namespace zelk::miner
