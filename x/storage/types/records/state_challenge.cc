/*
 * Converts challenges and proofs to their stored bytes and back. Each encoder checks the length
 * caps first and then writes the fields in one fixed order, which the matching decoder repeats
 * step by step, so the two must be changed together. The decoders check the schema version before
 * anything else and test each variable length against its cap as they reach it. Plain reads return
 * no status of their own, so the closing Finish call has to stay last and its result has to be
 * returned.
 */
#include "x/storage/types/records/state_challenge.h"

#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/records/capped_fields.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

namespace {

constexpr std::string_view kChallengeKeyFormat = "challenge public key length %d exceeds %d";
constexpr std::string_view kChallengeProofTypeFormat = "challenge proof type length %d exceeds %d";
constexpr std::string_view kChallengeLeavesFormat =
    "challenge asks for %d leaves, above the %d cap";
constexpr std::string_view kProofTypeFormat = "proof type length %d exceeds %d";
constexpr std::string_view kProofLeavesFormat = "proof carries %d leaves, above the %d cap";

void WriteLeaves(Encoder& e, const std::vector<uint32_t>& leaves) {
  // The cast loses nothing, because both encoders refuse more than kMaxLeafIndices entries before
  // they call this.
  e.U16(static_cast<uint16_t>(leaves.size()));
  for (uint32_t leaf : leaves) e.U32(leaf);
}

core::Result<std::vector<uint32_t>> ReadLeaves(Decoder& d, std::string_view format) {
  const uint16_t n = d.U16();
  // The cap is tested before the vector is sized, so a stored count of 9 or 65535 fails without
  // allocating for it.
  RETURN_IF_ERROR(CheckCap(format, n, kMaxLeafIndices));
  std::vector<uint32_t> leaves(n);
  for (uint32_t& leaf : leaves) leaf = d.U32();
  return leaves;
}

}  // namespace

core::Result<core::Bytes> EncodeChallenge(const Challenge& c) {
  // The key is checked before the proof type although it is stored after it. A record that breaks
  // both caps therefore reports the key here, while decoding such bytes reports the proof type.
  RETURN_IF_ERROR(
      CheckCap(kChallengeKeyFormat, c.MinerPublicKey.size(), kMaxChallengePublicKeyBytes));
  RETURN_IF_ERROR(CheckCap(kChallengeProofTypeFormat, c.ProofType.size(), kMaxProofTypeBytes));
  RETURN_IF_ERROR(CheckCap(kChallengeLeavesFormat, c.LeafIndices.size(), kMaxLeafIndices));
  // With a 10-byte proof type, a 33-byte key and two leaves this is 240 + 10 + 33 + 8 = 291 bytes.
  Encoder e(kChallengeFixedBytes + c.ProofType.size() + c.MinerPublicKey.size() +
            4 * c.LeafIndices.size());
  // The constant is written, not c.SchemaVersion, so that field has no effect on the stored bytes.
  e.U16(kSchemaVersion);
  e.Bytes(c.ChallengeID);
  e.Bytes(c.IntentID);
  e.U32(c.MinerID);
  e.U16(c.SegmentIndex);
  e.U8(c.ShardIndex);
  e.Bytes(c.ShardHash);
  e.U64(c.ShardSize);
  e.U64(c.Nonce);
  e.I64(c.DeadlineUnix);
  // This byte lands at 2 + 32 + 32 + 4 + 2 + 1 + 32 + 8 + 8 + 8 = 129, which is
  // kChallengeExpiredOffset. A field added or resized above it moves the flag.
  e.Bool(c.Expired);
  e.Bytes16(core::AsBytes(c.ProofType));
  e.Bytes(c.ChallengeHash);
  e.Bytes16(c.MinerPublicKey);
  e.Bytes(c.SectorCommitment);
  e.Bytes(c.MinerSeal);
  e.U32(c.LeafSize);
  WriteLeaves(e, c.LeafIndices);
  e.U32(c.SampleCount);
  return std::move(e).Take();
}

core::Result<Challenge> DecodeChallenge(core::ByteView value) {
  Decoder d(value);
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(
        Errorf("challenge schema version %d, want %d", {Dec(v), Dec(kSchemaVersion)}));
  }
  Challenge c;
  d.Fill(c.ChallengeID);
  d.Fill(c.IntentID);
  c.MinerID = d.U32();
  c.SegmentIndex = d.U16();
  c.ShardIndex = d.U8();
  d.Fill(c.ShardHash);
  c.ShardSize = d.U64();
  c.Nonce = d.U64();
  c.DeadlineUnix = d.I64();
  c.Expired = d.LenientBool();
  ASSIGN_OR_RETURN(c.ProofType, ReadCappedText16(d, kChallengeProofTypeFormat, kMaxProofTypeBytes));
  d.Fill(c.ChallengeHash);
  ASSIGN_OR_RETURN(c.MinerPublicKey,
                   ReadCappedBytes16(d, kChallengeKeyFormat, kMaxChallengePublicKeyBytes));
  d.Fill(c.SectorCommitment);
  d.Fill(c.MinerSeal);
  c.LeafSize = d.U32();
  ASSIGN_OR_RETURN(c.LeafIndices, ReadLeaves(d, kChallengeLeavesFormat));
  c.SampleCount = d.U32();
  RETURN_IF_ERROR(
      d.Finish([](size_t) { return core::Error::New("challenge value has trailing bytes"); }));
  c.SchemaVersion = kSchemaVersion;
  return c;
}

core::Result<core::Bytes> EncodeProof(const Proof& p) {
  RETURN_IF_ERROR(CheckCap(kProofTypeFormat, p.ProofType.size(), kMaxProofTypeBytes));
  RETURN_IF_ERROR(CheckCap(kProofLeavesFormat, p.LeafIndices.size(), kMaxLeafIndices));
  Encoder e(kProofFixedBytes + p.ProofType.size() + 4 * p.LeafIndices.size());
  e.U16(kSchemaVersion);
  e.Bytes(p.ChallengeID);
  e.U32(p.MinerID);
  e.Bytes(p.IntentID);
  e.Bytes16(core::AsBytes(p.ProofType));
  e.Bytes(p.ShardHash);
  e.U64(p.ShardSize);
  e.Bytes(p.SectorCommitment);
  e.U32(p.LeafSize);
  WriteLeaves(e, p.LeafIndices);
  e.Bytes(p.ProofHash);
  // The flag follows 182 fixed bytes plus the proof type and the leaves, as ProofSuccessOffset
  // computes. With a 10-byte type and two leaves it sits at 182 + 10 + 8 = 200.
  e.Bool(p.Success);
  e.I64(p.SubmittedAtUnix);
  return std::move(e).Take();
}

core::Result<Proof> DecodeProof(core::ByteView value) {
  Decoder d(value);
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(Errorf("proof schema version %d, want %d", {Dec(v), Dec(kSchemaVersion)}));
  }
  Proof p;
  d.Fill(p.ChallengeID);
  p.MinerID = d.U32();
  d.Fill(p.IntentID);
  ASSIGN_OR_RETURN(p.ProofType, ReadCappedText16(d, kProofTypeFormat, kMaxProofTypeBytes));
  d.Fill(p.ShardHash);
  p.ShardSize = d.U64();
  d.Fill(p.SectorCommitment);
  p.LeafSize = d.U32();
  ASSIGN_OR_RETURN(p.LeafIndices, ReadLeaves(d, kProofLeavesFormat));
  d.Fill(p.ProofHash);
  p.Success = d.LenientBool();
  p.SubmittedAtUnix = d.I64();
  RETURN_IF_ERROR(
      d.Finish([](size_t) { return core::Error::New("proof value has trailing bytes"); }));
  p.SchemaVersion = kSchemaVersion;
  return p;
}

}  // namespace zelk::storage
