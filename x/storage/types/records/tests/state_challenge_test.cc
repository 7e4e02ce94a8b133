/*
 * Pins the byte layout and the refusals of the challenge and proof codecs. Table tests run a
 * record or raw bytes through an encoder or decoder and compare the length or the exact error
 * text; accepted records are decoded again and compared with their source. The decode tables edit
 * the encoding of a default record, so their offsets hold only while its variable fields are
 * empty. The last test sends random records through both codecs from one seeded generator.
 */
#include "x/storage/types/records/state_challenge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Rand;

// Returns 0 to 8 leaf indices. Below excludes its bound, so the +1 lets a list reach the cap
// without passing it, which the encoders would refuse.
std::vector<uint32_t> RandomLeaves(Rand& r) {
  std::vector<uint32_t> leaves(r.Below(kMaxLeafIndices + 1));
  for (uint32_t& l : leaves) l = r.Int<uint32_t>();
  return leaves;
}

Challenge RandomChallenge(Rand& r) {
  Challenge c;
  // Must be the current version: the encoder writes that version whatever the struct holds, so
  // another value here would make the round-trip comparison fail.
  c.SchemaVersion = kSchemaVersion;
  c.ChallengeID = r.Array<32>();
  c.IntentID = r.Array<32>();
  c.MinerID = r.Int<uint32_t>();
  c.SegmentIndex = r.Int<uint16_t>();
  c.ShardIndex = r.Int<uint8_t>();
  c.ShardHash = r.Array<32>();
  c.ShardSize = r.U64();
  c.Nonce = r.U64();
  c.DeadlineUnix = r.Int<int64_t>();
  c.Expired = r.Bool();
  c.ProofType = r.Text(kMaxProofTypeBytes);
  c.ChallengeHash = r.Array<32>();
  c.MinerPublicKey = r.Bytes(kMaxChallengePublicKeyBytes);
  c.SectorCommitment = r.Array<32>();
  c.MinerSeal = r.Array<32>();
  c.LeafSize = r.Int<uint32_t>();
  c.LeafIndices = RandomLeaves(r);
  c.SampleCount = r.Int<uint32_t>();
  return c;
}

Proof RandomProof(Rand& r) {
  Proof p;
  p.SchemaVersion = kSchemaVersion;
  p.ChallengeID = r.Array<32>();
  p.MinerID = r.Int<uint32_t>();
  p.IntentID = r.Array<32>();
  p.ProofType = r.Text(kMaxProofTypeBytes);
  p.ShardHash = r.Array<32>();
  p.ShardSize = r.U64();
  p.SectorCommitment = r.Array<32>();
  p.LeafSize = r.Int<uint32_t>();
  p.LeafIndices = RandomLeaves(r);
  p.ProofHash = r.Array<32>();
  p.Success = r.Bool();
  p.SubmittedAtUnix = r.Int<int64_t>();
  return p;
}

TEST(ChallengeRecordTest, EncodeLengthsAndRefusals) {
  struct Case {
    std::string name;
    size_t key, proof_type, leaves;
    size_t want_len;
    std::string want_err;
  };
  // The fixed part takes 240 bytes and each leaf index 4, so the row at the caps is 240 + 65 + 64
  // + 8 * 4 = 401. The last two rows break several caps at once to fix the order of the checks:
  // key, then proof type, then leaf count.
  const std::vector<Case> cases = {
      {"all empty", 0, 0, 0, 240, ""},
      {"all at their caps", 65, 64, 8, 401, ""},
      {"66-byte key", 66, 64, 8, 0, "challenge public key length 66 exceeds 65"},
      {"65-byte proof type", 65, 65, 8, 0, "challenge proof type length 65 exceeds 64"},
      {"nine leaves", 65, 64, 9, 0, "challenge asks for 9 leaves, above the 8 cap"},
      {"key checked first", 66, 65, 9, 0, "challenge public key length 66 exceeds 65"},
      {"proof type before leaves", 0, 65, 9, 0, "challenge proof type length 65 exceeds 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Challenge ch;
    // Wrong on purpose: the encoder ignores it and writes 2, so the source must be set to the
    // current version before it is compared with the decoded copy.
    ch.SchemaVersion = 7;
    ch.MinerPublicKey.assign(c.key, 0x02);
    ch.ProofType.assign(c.proof_type, 'm');
    ch.LeafIndices.assign(c.leaves, 3);
    auto got = EncodeChallenge(ch);
    if (auto b = testing::EncodedAsWanted(got, c.want_len, c.want_err)) {
      EXPECT_EQ((*b)[0], 0);
      EXPECT_EQ((*b)[1], 2);
      ch.SchemaVersion = kSchemaVersion;
      EXPECT_EQ(DecodeChallenge(*b).value(), ch);
    }
  }
}

TEST(ChallengeRecordTest, DecodeRefusals) {
  const core::Bytes empty = EncodeChallenge(Challenge()).value();
  const auto with = testing::EditsOf(empty);
  struct Case {
    std::string name;
    core::Bytes value;
    std::string want_err;
  };
  // Offsets in a challenge with empty variable fields.
  constexpr size_t kProofTypeLen = 130, kKeyLen = 164, kLeafCount = 234;
  // A lone byte is refused for its version, read as 0, while a full version with nothing after it
  // is truncated, so the version is judged before the rest is read. In the last row the count
  // claims one leaf of 4 bytes but no bytes were added, which leaves the value 4 bytes short.
  const std::vector<Case> cases = {
      {"only the version", {0, 2}, "truncated canonical value"},
      {"one byte", {2}, "challenge schema version 0, want 2"},
      {"version 3", with([](core::Bytes& b) { b[1] = 3; }), "challenge schema version 3, want 2"},
      {"one extra byte", with([](core::Bytes& b) { b.push_back(0); }),
       "challenge value has trailing bytes"},
      {"one byte short", with([](core::Bytes& b) { b.pop_back(); }), "truncated canonical value"},
      {"proof type length 65, then nothing", with([&](core::Bytes& b) {
         // The value ends right after the length field, at 132 bytes, yet the cap error is
         // expected: the length must be checked before the bytes it announces are read.
         b[kProofTypeLen + 1] = 65;
         b.resize(kProofTypeLen + 2);
       }),
       "challenge proof type length 65 exceeds 64"},
      {"key length 66", with([&](core::Bytes& b) { b[kKeyLen + 1] = 66; }),
       "challenge public key length 66 exceeds 65"},
      {"nine leaves", with([&](core::Bytes& b) { b[kLeafCount + 1] = 9; }),
       "challenge asks for 9 leaves, above the 8 cap"},
      {"one leaf missing", with([&](core::Bytes& b) { b[kLeafCount + 1] = 1; }),
       "truncated canonical value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(DecodeChallenge(c.value)), c.want_err);
  }
}

TEST(ChallengeRecordTest, ExpiredFlagIsReadLeniently) {
  core::Bytes b = EncodeChallenge(Challenge()).value();
  // A flag byte of 2 decodes as true and is written back as 1, so decoding and encoding again need
  // not reproduce the input bytes. The offset can be a constant because no variable field comes
  // before the flag.
  b[kChallengeExpiredOffset] = 2;
  auto got = DecodeChallenge(b);
  ASSERT_TRUE(got.has_value()) << ErrText(got);
  EXPECT_TRUE(got->Expired);
  EXPECT_EQ(EncodeChallenge(*got).value()[kChallengeExpiredOffset], 1);
}

TEST(ProofRecordTest, EncodeLengthsAndRefusals) {
  struct Case {
    std::string name;
    size_t proof_type, leaves;
    size_t want_len;
    std::string want_err;
  };
  // 191 fixed bytes, 64 for the proof type and 8 * 4 for the leaves give 287. The last row breaks
  // both caps and shows that the proof type is checked first.
  const std::vector<Case> cases = {
      {"all empty", 0, 0, 191, ""},
      {"all at their caps", 64, 8, 287, ""},
      {"65-byte proof type", 65, 8, 0, "proof type length 65 exceeds 64"},
      {"nine leaves", 64, 9, 0, "proof carries 9 leaves, above the 8 cap"},
      {"proof type first", 65, 9, 0, "proof type length 65 exceeds 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Proof p;
    p.ProofType.assign(c.proof_type, 'm');
    p.LeafIndices.assign(c.leaves, 3);
    auto got = EncodeProof(p);
    if (auto b = testing::EncodedAsWanted(got, c.want_len, c.want_err)) {
      EXPECT_EQ((*b)[1], 2);
      p.SchemaVersion = kSchemaVersion;
      EXPECT_EQ(DecodeProof(*b).value(), p);
    }
  }
}

TEST(ProofRecordTest, DecodeRefusalsAndLenientSuccess) {
  const core::Bytes empty = EncodeProof(Proof()).value();
  const auto with = testing::EditsOf(empty);
  // Positions of two big-endian 16-bit lengths while both variable fields are empty; adding 1
  // reaches the low byte.
  constexpr size_t kProofTypeLen = 70, kLeafCount = 148;
  struct Case {
    std::string name;
    core::Bytes value;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"only the version", {0, 2}, "truncated canonical value"},
      {"one byte", {2}, "proof schema version 0, want 2"},
      {"version 3", with([](core::Bytes& b) { b[1] = 3; }), "proof schema version 3, want 2"},
      {"one extra byte", with([](core::Bytes& b) { b.push_back(0); }),
       "proof value has trailing bytes"},
      {"one byte short", with([](core::Bytes& b) { b.pop_back(); }), "truncated canonical value"},
      {"proof type length 65, then nothing", with([&](core::Bytes& b) {
         b[kProofTypeLen + 1] = 65;
         b.resize(kProofTypeLen + 2);
       }),
       "proof type length 65 exceeds 64"},
      {"nine leaves", with([&](core::Bytes& b) { b[kLeafCount + 1] = 9; }),
       "proof carries 9 leaves, above the 8 cap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(DecodeProof(c.value)), c.want_err);
  }
  core::Bytes two = empty;
  // The proof type and leaves precede this flag, so its position is computed from the proof that
  // was encoded rather than taken from a constant.
  two[ProofSuccessOffset(Proof())] = 2;
  auto got = DecodeProof(two);
  ASSERT_TRUE(got.has_value()) << ErrText(got);
  EXPECT_TRUE(got->Success);
  EXPECT_EQ(EncodeProof(*got).value()[ProofSuccessOffset(*got)], 1);
}

TEST(ChallengeRecordTest, RandomChallengesAndProofsRoundTrip) {
  Rand r(108);
  for (int i = 0; i < 200; ++i) {
    const Challenge c = RandomChallenge(r);
    auto cb = EncodeChallenge(c);
    ASSERT_TRUE(cb.has_value()) << ErrText(cb);
    EXPECT_EQ(cb->size(),
              240 + c.ProofType.size() + c.MinerPublicKey.size() + 4 * c.LeafIndices.size());
    EXPECT_EQ(DecodeChallenge(*cb).value(), c);
    const Proof p = RandomProof(r);
    auto pb = EncodeProof(p);
    ASSERT_TRUE(pb.has_value()) << ErrText(pb);
    // With random lengths, this checks that the offset helper follows the proof type and leaf
    // list.
    EXPECT_EQ((*pb)[ProofSuccessOffset(p)], p.Success ? 1 : 0);
    EXPECT_EQ(DecodeProof(*pb).value(), p);
  }
}

}  // namespace
}  // namespace zelk::storage
