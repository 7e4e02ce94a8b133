/*
 * Tests storage proof validation on a small shard whose leaves, Merkle paths, miner seal and proof
 * hash are all built by hand. Fixture holds a matching challenge and payload; a test takes a new
 * one, mutates it, usually calls Reseal so that the proof hash agrees again, and passes it to
 * ValidateStorageProof. Without that step a changed leaf hash, payload or challenge field could be
 * refused for its proof hash rather than for the rule under test. Separate tests fix the text that
 * is hashed, the challenge fields that may be left unset, and the limits on leaf count and path
 * length.
 */
#include "x/storage/types/rules/storage_proof.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/miner_seal.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Filled;
using testing::Hex;
using testing::Sha;

// Standard padded base64, written here independently of the code under test.
std::string Base64(core::ByteView b) {
  static const char* kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    // Three bytes form a 24-bit number that is read as four 6-bit indices from the top. "foo" is
    // 0x666f6f, which splits into 25, 38, 61 and 47, giving "Zm9v".
    uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One left-over byte fills two characters, the second padded with four zero bits: "f" is 0x66,
  // which gives indices 25 and 32, so "Zg==".
  if (b.size() - i == 1) {
    uint32_t v = b[i] << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (b.size() - i == 2) {
    // Two left-over bytes are 16 bits, so three characters are needed and the last one carries two
    // zero bits.
    uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

TEST(StorageProofTest, Base64HelperMatchesRfc4648) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(Base64(core::AsBytes(c.in)), c.out);
  }
}

// Hand-built proof hash text, fields joined by ":".
Hash ProofHashByHand(const Challenge& c, const ProofPayload& p) {
  std::string hashes, payloads;
  // The comma goes before each item but the first, so an empty list yields an empty field while
  // its colons remain.
  for (size_t i = 0; i < p.LeafHashes.size(); ++i) hashes += (i ? "," : "") + Hex(p.LeafHashes[i]);
  for (size_t i = 0; i < p.LeafPayloads.size(); ++i) {
    payloads += (i ? "," : "") + Base64(p.LeafPayloads[i]);
  }
  std::string text = Hex(c.ChallengeID) + ":" + std::to_string(c.Nonce) + ":" +
                     Hex(c.ChallengeHash) + ":" + hashes + ":" + payloads + ":" +
                     Hex(c.SectorCommitment);
  // An all-zero seal means no seal: the field and its colon are both left out, so the text ends
  // with the commitment.
  if (!IsZero(c.MinerSeal)) text += ":" + Hex(c.MinerSeal);
  return Sha(text);
}

// Parents hash the 128 hex characters of the two children, not their 64 raw bytes.
Hash ParentOf(const Hash& l, const Hash& r) { return Sha(Hex(l) + Hex(r)); }

// A 2500-byte shard at leaf size 1024: leaves of 1024, 1024 and 452 bytes.
struct Fixture {
  Address miner;
  core::Bytes shard;
  std::vector<Hash> leaves;
  Hash commitment;
  Challenge challenge;
  ProofPayload payload;

  Fixture() {
    miner.fill(0x77);
    shard.resize(2500);
    for (size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<uint8_t>(i * 13 + 1);
    core::ByteView v(shard);
    // The last subspan runs to the end of the shard, so leaf 2 is hashed over its 452 bytes
    // without padding.
    leaves = {core::Sha256(v.subspan(0, 1024)), core::Sha256(v.subspan(1024, 1024)),
              core::Sha256(v.subspan(2048))};
    // With three leaves the odd one is paired with itself, so the right half of the root is the
    // parent of leaf 2 and leaf 2.
    commitment = ParentOf(ParentOf(leaves[0], leaves[1]), ParentOf(leaves[2], leaves[2]));
    Challenge& c = challenge;
    c.SchemaVersion = 2;
    c.ChallengeID = Filled(0x01);
    c.ShardHash = Filled(0x02);
    c.ShardSize = shard.size();
    // The largest uint64, which checks that the nonce is printed as unsigned decimal in the proof
    // hash text.
    c.Nonce = 18446744073709551615ull;
    c.ProofType = "merkle-por";
    c.ChallengeHash = Filled(0x03);
    c.SectorCommitment = commitment;
    // The seal, by hand: SHA-256 of hex(commitment) ":" hex(address).
    c.MinerSeal = Sha(Hex(commitment) + ":" + Hex(miner));
    c.LeafSize = 1024;
    // The order is deliberately not ascending. The payload's indices, hashes, payloads and paths
    // are parallel lists that have to follow this same order, so position 0 is leaf 2 and position
    // 1 is leaf 0.
    c.LeafIndices = {2, 0};
    c.SampleCount = 2;
    ProofPayload& p = payload;
    p.ShardHash = c.ShardHash;
    p.ProofType = c.ProofType;
    p.ChallengeHash = c.ChallengeHash;
    p.ShardSize = c.ShardSize;
    p.SectorCommitment = commitment;
    p.MinerSeal = c.MinerSeal;
    p.LeafSize = 1024;
    p.LeafIndices = {2, 0};
    p.LeafHashes = {leaves[2], leaves[0]};
    p.LeafPayloads = {core::Bytes(shard.begin() + 2048, shard.end()),
                      core::Bytes(shard.begin(), shard.begin() + 1024)};
    // A path lists siblings from the leaf upwards. Leaf 2 is its own sibling and then meets the
    // parent of leaves 0 and 1; leaf 0 meets leaf 1 and then the parent made of leaf 2 twice.
    p.MerklePaths = {{leaves[2], ParentOf(leaves[0], leaves[1])},
                     {leaves[1], ParentOf(leaves[2], leaves[2])}};
    // Has to come last, because the proof hash covers the challenge fields and the leaf hashes and
    // payloads set above.
    Reseal();
  }
  // Needed again after a change to the challenge's id, nonce, hash, commitment or seal, or to the
  // payload's leaf hashes or bytes. Sizes, indices and paths are not part of the hashed text.
  void Reseal() { payload.ProofHash = ProofHashByHand(challenge, payload); }
};

TEST(StorageProofTest, SealIsHexTextHash) {
  Fixture f;
  EXPECT_EQ(Hex(MinerSeal(f.commitment, f.miner)), Hex(f.challenge.MinerSeal));
}

TEST(StorageProofTest, ProofHashFields) {
  Fixture f;
  EXPECT_EQ(Hex(ExpectedProofHash(f.challenge, f.payload)), Hex(f.payload.ProofHash));
  // Six fields without a seal.
  f.challenge.MinerSeal = Hash{};
  EXPECT_EQ(Hex(ExpectedProofHash(f.challenge, f.payload)),
            Hex(ProofHashByHand(f.challenge, f.payload)));
  // Empty lists and an empty payload give empty fields.
  Challenge c;
  ProofPayload p;
  std::string zeros(64, '0');
  // The three colons in a row enclose the two empty lists: one ends the challenge hash, one
  // separates hashes from payloads and one precedes the commitment.
  EXPECT_EQ(Hex(ExpectedProofHash(c, p)), Hex(Sha(zeros + ":0:" + zeros + ":::" + zeros)));
  p.LeafHashes = {Filled(0xaa)};
  p.LeafPayloads = {core::Bytes{}};
  // One empty payload encodes to an empty string, so its field looks the same as that of an empty
  // payload list.
  EXPECT_EQ(Hex(ExpectedProofHash(c, p)),
            Hex(Sha(zeros + ":0:" + zeros + ":" + Hex(Filled(0xaa)) + "::" + zeros)));
}

TEST(StorageProofTest, ValidProofPasses) {
  Fixture f;
  auto st = ValidateStorageProof(f.challenge, f.payload, f.miner);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
}

TEST(StorageProofTest, RefusalsInOrder) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> mutate;
    // True recomputes the proof hash after the mutation, so that the mutated rule is what fails;
    // false leaves the old hash in place for the cases about the hash itself.
    bool reseal;
    std::string error;
    RulesReason reason;
  };
  // Cases worth knowing when changing the checks: "path of 21" alters position 1, yet the message
  // says leaf 0, since it names the leaf index and not the position. A path of 20 gets past the
  // cap and then fails as a Merkle proof. "last leaf full length" grows 452 bytes to 1024, showing
  // that the short last leaf must have its exact length. "payload bytes" keeps the length, so the
  // payload's own hash is what refuses it.
  const std::vector<Case> cases = {
      {"shard hash", [](Fixture& f) { f.payload.ShardHash = Filled(9); }, true,
       "proof shard mismatch", RulesReason::kProofShardMismatch},
      {"shard size", [](Fixture& f) { f.payload.ShardSize = 2501; }, true,
       "proof shard size mismatch", RulesReason::kProofShardSizeMismatch},
      {"commitment", [](Fixture& f) { f.payload.SectorCommitment = Filled(9); }, true,
       "proof sector commitment mismatch", RulesReason::kProofSectorCommitmentMismatch},
      {"payload seal", [](Fixture& f) { f.payload.MinerSeal = Hash{}; }, true,
       "proof miner seal mismatch", RulesReason::kProofMinerSealMismatch},
      {"other miner",
       [](Fixture& f) {
         // The seals in challenge and payload still agree with each other; only the address passed
         // to the validator differs, so the seal derived from it no longer matches the challenge.
         f.miner.fill(0x78);
       },
       true, "challenge miner seal does not match commitment", RulesReason::kChallengeSealMismatch},
      {"leaf size", [](Fixture& f) { f.payload.LeafSize = 4096; }, true,
       "proof leaf size mismatch", RulesReason::kProofLeafSizeMismatch},
      {"proof type", [](Fixture& f) { f.payload.ProofType = "retrieval-probe"; }, true,
       "proof type mismatch", RulesReason::kProofTypeMismatch},
      {"challenge hash", [](Fixture& f) { f.payload.ChallengeHash = Hash{}; }, true,
       "proof challenge hash mismatch", RulesReason::kProofChallengeHashMismatch},
      {"no leaves", [](Fixture& f) { f.challenge.LeafIndices.clear(); }, true,
       "challenge has no sampled leaves", RulesReason::kNoSampledLeaves},
      {"nine leaves", [](Fixture& f) { f.challenge.LeafIndices.assign(9, 0); }, true,
       "challenge asks for 9 leaves, above the 8 cap", RulesReason::kTooManySampledLeaves},
      {"sample count 9", [](Fixture& f) { f.challenge.SampleCount = 9; }, true,
       "challenge sample_count 9 is above the 8 cap", RulesReason::kSampleCountAboveCap},
      {"fewer indices", [](Fixture& f) { f.payload.LeafIndices.pop_back(); }, true,
       "proof sample count mismatch", RulesReason::kProofSampleCountMismatch},
      {"fewer hashes", [](Fixture& f) { f.payload.LeafHashes.pop_back(); }, true,
       "proof sample count mismatch", RulesReason::kProofSampleCountMismatch},
      {"fewer paths", [](Fixture& f) { f.payload.MerklePaths.pop_back(); }, true,
       "proof sample count mismatch", RulesReason::kProofSampleCountMismatch},
      {"fewer payloads", [](Fixture& f) { f.payload.LeafPayloads.pop_back(); }, true,
       "proof sample count mismatch", RulesReason::kProofSampleCountMismatch},
      {"index order", [](Fixture& f) { f.payload.LeafIndices = {0, 2}; }, true,
       "proof leaf challenge mismatch", RulesReason::kProofLeafChallengeMismatch},
      {"path of 21",
       [](Fixture& f) { f.payload.MerklePaths[1].assign(21, Hash{}); }, true,
       "proof leaf 0 merkle path has 21 entries, above the 20 cap", RulesReason::kProofPathTooLong},
      {"path of 20 passes the cap",
       [](Fixture& f) { f.payload.MerklePaths[1].assign(20, Hash{}); }, true,
       "invalid merkle proof", RulesReason::kInvalidMerkleProof},
      {"last leaf full length",
       [](Fixture& f) { f.payload.LeafPayloads[0].resize(1024); }, true,
       "proof leaf payload length mismatch", RulesReason::kProofLeafPayloadLengthMismatch},
      {"payload bytes",
       [](Fixture& f) { f.payload.LeafPayloads[1][5] ^= 1; }, true,
       "proof leaf payload hash mismatch", RulesReason::kProofLeafPayloadHashMismatch},
      {"wrong path",
       [](Fixture& f) { std::swap(f.payload.MerklePaths[0], f.payload.MerklePaths[1]); }, true,
       "invalid merkle proof", RulesReason::kInvalidMerkleProof},
      {"proof hash", [](Fixture& f) { f.payload.ProofHash[0] ^= 1; }, false,
       "proof hash mismatch", RulesReason::kProofHashMismatch},
      {"nonce changes the proof hash", [](Fixture& f) { f.challenge.Nonce = 1; }, false,
       "proof hash mismatch", RulesReason::kProofHashMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps one mutation from leaking into the next.
    Fixture f;
    c.mutate(f);
    if (c.reseal) f.Reseal();
    auto st = ValidateStorageProof(f.challenge, f.payload, f.miner);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.error);
    // Besides the text, the error has to match the kind derived from its reason.
    EXPECT_TRUE(st.error().Is(KindOf(c.reason)));
  }
}

TEST(StorageProofTest, OptionalChallengeFieldsAcceptAnything) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> mutate;
  };
  const std::vector<Case> cases = {
      {"no proof type", [](Fixture& f) {
         // An empty type in the challenge switches the comparison off, so the payload may carry a
         // different text.
         f.challenge.ProofType.clear();
         f.payload.ProofType = "anything";
       }},
      {"zero challenge hash", [](Fixture& f) {
         // A zero challenge hash is likewise not compared. It still appears in the proof hash text
         // as 64 zeros.
         f.challenge.ChallengeHash = Hash{};
         f.payload.ChallengeHash = Filled(0x44);
       }},
      {"zero seal", [](Fixture& f) {
         // A zero seal turns off both the comparison with the payload's seal and the derivation
         // from the miner's address, which is why the address can change here as well.
         f.challenge.MinerSeal = Hash{};
         f.payload.MinerSeal = Filled(0x55);
         f.miner.fill(0x99);
       }},
      {"sample count 0", [](Fixture& f) { f.challenge.SampleCount = 0; }},
      {"sample count 8 with two leaves", [](Fixture& f) { f.challenge.SampleCount = 8; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.mutate(f);
    f.Reseal();
    auto st = ValidateStorageProof(f.challenge, f.payload, f.miner);
    EXPECT_TRUE(st.has_value()) << st.error().Text();
  }
}

TEST(StorageProofTest, EightLeavesPassTheCap) {
  Fixture f;
  f.challenge.LeafIndices.clear();
  f.payload.LeafIndices.clear();
  f.payload.LeafHashes.clear();
  f.payload.LeafPayloads.clear();
  f.payload.MerklePaths.clear();
  // Eight entries are exactly the cap. They all name leaf 1, so this also shows that a repeated
  // index is accepted as long as each position carries its own hash, payload and path.
  for (int i = 0; i < 8; ++i) {
    f.challenge.LeafIndices.push_back(1);
    f.payload.LeafIndices.push_back(1);
    f.payload.LeafHashes.push_back(f.leaves[1]);
    f.payload.LeafPayloads.emplace_back(f.shard.begin() + 1024, f.shard.begin() + 2048);
    f.payload.MerklePaths.push_back({f.leaves[0], ParentOf(f.leaves[2], f.leaves[2])});
  }
  f.Reseal();
  auto st = ValidateStorageProof(f.challenge, f.payload, f.miner);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
}

TEST(StorageProofTest, LeafPastTheEndExpectsEmptyPayload) {
  Fixture f;
  // The shard has leaves 0 to 2. Leaf 3 would start at byte 3072, past the 2500 bytes, so the
  // expected payload length is 0.
  f.challenge.LeafIndices = {3};
  f.payload.LeafIndices = {3};
  f.payload.LeafPayloads = {core::Bytes{}};
  f.payload.LeafHashes = {core::Sha256({})};
  // One path with no entries, not an empty list of paths, so that the number of paths still equals
  // the number of indices.
  f.payload.MerklePaths = {{}};
  f.Reseal();
  // The empty payload passes the length and hash checks; the path does not lead to the root.
  auto st = ValidateStorageProof(f.challenge, f.payload, f.miner);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "invalid merkle proof");
  // A single byte is already longer than the expected 0. The proof hash is not renewed here, and
  // the length error still comes out, so the length is checked before the proof hash.
  f.payload.LeafPayloads = {core::Bytes{1}};
  f.payload.LeafHashes = {core::Sha256(f.payload.LeafPayloads[0])};
  st = ValidateStorageProof(f.challenge, f.payload, f.miner);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "proof leaf payload length mismatch");
}

}  // namespace
}  // namespace zelk::storage
