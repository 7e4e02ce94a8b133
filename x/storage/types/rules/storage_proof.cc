/*
 * Checks a storage proof against the challenge it answers. The payload must first repeat the
 * challenge's fields, then each sampled leaf is followed from raw bytes to leaf hash to sector
 * commitment, and last a digest over the whole exchange is recomputed and compared. The first
 * check that fails decides the error, so the order of checks is part of the behaviour.
 */
#include "x/storage/types/rules/storage_proof.h"

#include <algorithm>
#include <string>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/hash.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/miner_seal.h"

namespace zelk::storage {
namespace {

// The byte count of one leaf: with 4096-byte leaves and a 10000-byte shard, leaf 2 starts at 8192
// and has 1808 bytes, while leaf 3 starts past the end and gets 0. Widening the index first forms
// the product in 64 bits.
uint64_t ExpectedPayloadLength(const Challenge& c, uint32_t index) {
  if (c.LeafSize == 0) return 0;
  uint64_t offset = static_cast<uint64_t>(index) * c.LeafSize;
  if (offset >= c.ShardSize) return 0;
  return std::min<uint64_t>(c.LeafSize, c.ShardSize - offset);
}

}  // namespace

Hash ExpectedProofHash(const Challenge& challenge, const ProofPayload& payload) {
  std::string text;
  // Only a capacity hint: the base64 payloads are not counted, so the text can outgrow it.
  text.reserve(64 * 4 + 24 + payload.LeafHashes.size() * 65);
  core::HexAppend(challenge.ChallengeID, text);
  text.append(":").append(std::to_string(challenge.Nonce)).append(":");
  core::HexAppend(challenge.ChallengeHash, text);
  text.push_back(':');
  for (size_t i = 0; i < payload.LeafHashes.size(); ++i) {
    // Commas part the entries and colons the fields; neither occurs in hex or base64, so the
    // boundaries stay unambiguous.
    if (i > 0) text.push_back(',');
    core::HexAppend(payload.LeafHashes[i], text);
  }
  text.push_back(':');
  for (size_t i = 0; i < payload.LeafPayloads.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += core::Base64Encode(payload.LeafPayloads[i]);
  }
  text.push_back(':');
  core::HexAppend(challenge.SectorCommitment, text);
  // Without a seal its colon is left out too, and the text ends at the commitment.
  if (!IsZero(challenge.MinerSeal)) {
    text.push_back(':');
    core::HexAppend(challenge.MinerSeal, text);
  }
  return core::Sha256(core::AsBytes(text));
}

core::Status ValidateStorageProof(const Challenge& challenge, const ProofPayload& payload,
                                  const Address& miner_address) {
  const Challenge& c = challenge;
  const ProofPayload& p = payload;
  if (p.ShardHash != c.ShardHash) return RulesFail(RulesReason::kProofShardMismatch);
  if (p.ShardSize != c.ShardSize) return RulesFail(RulesReason::kProofShardSizeMismatch);
  if (p.SectorCommitment != c.SectorCommitment) {
    return RulesFail(RulesReason::kProofSectorCommitmentMismatch);
  }
  if (!IsZero(c.MinerSeal)) {
    if (p.MinerSeal != c.MinerSeal) return RulesFail(RulesReason::kProofMinerSealMismatch);
    // Recomputing the seal ties the challenge to miner_address, which is not used when the
    // challenge has no seal.
    if (MinerSeal(c.SectorCommitment, miner_address) != c.MinerSeal) {
      return RulesFail(RulesReason::kChallengeSealMismatch);
    }
  }
  if (p.LeafSize != c.LeafSize) return RulesFail(RulesReason::kProofLeafSizeMismatch);
  if (!c.ProofType.empty() && p.ProofType != c.ProofType) {
    return RulesFail(RulesReason::kProofTypeMismatch);
  }
  if (!IsZero(c.ChallengeHash) && p.ChallengeHash != c.ChallengeHash) {
    return RulesFail(RulesReason::kProofChallengeHashMismatch);
  }
  size_t n = c.LeafIndices.size();
  if (n == 0) return RulesFail(RulesReason::kNoSampledLeaves);
  if (n > kMaxProofLeaves) {
    return RulesFail(RulesReason::kTooManySampledLeaves,
                     {std::to_string(n), std::to_string(kMaxProofLeaves)});
  }
  if (c.SampleCount != 0 && c.SampleCount > kMaxProofLeaves) {
    return RulesFail(RulesReason::kSampleCountAboveCap,
                     {std::to_string(c.SampleCount), std::to_string(kMaxProofLeaves)});
  }
  // The loop reads all four lists with the same i, so their sizes must be settled before it.
  if (p.LeafIndices.size() != n || p.LeafHashes.size() != n || p.MerklePaths.size() != n ||
      p.LeafPayloads.size() != n) {
    return RulesFail(RulesReason::kProofSampleCountMismatch);
  }
  for (size_t i = 0; i < n; ++i) {
    uint32_t index = c.LeafIndices[i];
    // Samples must come in the challenge's own order, not merely as the same set.
    if (p.LeafIndices[i] != index) return RulesFail(RulesReason::kProofLeafChallengeMismatch);
    const std::vector<Hash>& path = p.MerklePaths[i];
    if (path.size() > kMaxProofPathEntries) {
      return RulesFail(RulesReason::kProofPathTooLong,
                       {std::to_string(index), std::to_string(path.size()),
                        std::to_string(kMaxProofPathEntries)});
    }
    if (p.LeafPayloads[i].size() != ExpectedPayloadLength(c, index)) {
      return RulesFail(RulesReason::kProofLeafPayloadLengthMismatch);
    }
    // This ties the raw bytes to the leaf hash, and the Merkle check then ties that hash to the
    // commitment already matched above.
    if (core::Sha256(p.LeafPayloads[i]) != p.LeafHashes[i]) {
      return RulesFail(RulesReason::kProofLeafPayloadHashMismatch);
    }
    if (!VerifyMerkleProof(index, path, p.SectorCommitment, p.LeafHashes[i])) {
      return RulesFail(RulesReason::kInvalidMerkleProof);
    }
  }
  // Left to the end because it encodes and hashes every payload, whose number and lengths are
  // checked by now.
  if (ExpectedProofHash(c, p) != p.ProofHash) return RulesFail(RulesReason::kProofHashMismatch);
  return {};
}

}  // namespace zelk::storage
