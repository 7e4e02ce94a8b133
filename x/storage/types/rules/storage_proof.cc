#include "x/storage/types/rules/storage_proof.h"

#include <algorithm>
#include <string>

#include "platform/core/base64.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/hex_text.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/miner_seal.h"

namespace zelk::storage {
namespace {

uint64_t ExpectedPayloadLength(const Challenge& c, uint32_t index) {
  if (c.LeafSize == 0) return 0;
  uint64_t offset = static_cast<uint64_t>(index) * c.LeafSize;
  if (offset >= c.ShardSize) return 0;
  return std::min<uint64_t>(c.LeafSize, c.ShardSize - offset);
}

}  // namespace

Hash ExpectedProofHash(const Challenge& challenge, const ProofPayload& payload) {
  std::string text;
  text.reserve(64 * 4 + 24 + payload.LeafHashes.size() * 65);
  internal::AppendHex(challenge.ChallengeID, text);
  text.append(":").append(std::to_string(challenge.Nonce)).append(":");
  internal::AppendHex(challenge.ChallengeHash, text);
  text.push_back(':');
  for (size_t i = 0; i < payload.LeafHashes.size(); ++i) {
    if (i > 0) text.push_back(',');
    internal::AppendHex(payload.LeafHashes[i], text);
  }
  text.push_back(':');
  for (size_t i = 0; i < payload.LeafPayloads.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += core::Base64Encode(payload.LeafPayloads[i]);
  }
  text.push_back(':');
  internal::AppendHex(challenge.SectorCommitment, text);
  if (!IsZero(challenge.MinerSeal)) {
    text.push_back(':');
    internal::AppendHex(challenge.MinerSeal, text);
  }
  return core::Sha256(core::AsBytes(text));
}

core::Status ValidateStorageProof(const Challenge& challenge, const ProofPayload& payload,
                                  const Address& miner_address) {
  const Challenge& c = challenge;
  const ProofPayload& p = payload;
  if (p.ShardHash != c.ShardHash) return core::Fail("proof shard mismatch");
  if (p.ShardSize != c.ShardSize) return core::Fail("proof shard size mismatch");
  if (p.SectorCommitment != c.SectorCommitment) {
    return core::Fail("proof sector commitment mismatch");
  }
  if (!IsZero(c.MinerSeal)) {
    if (p.MinerSeal != c.MinerSeal) return core::Fail("proof miner seal mismatch");
    if (MinerSeal(c.SectorCommitment, miner_address) != c.MinerSeal) {
      return core::Fail("challenge miner seal does not match commitment");
    }
  }
  if (p.LeafSize != c.LeafSize) return core::Fail("proof leaf size mismatch");
  if (!c.ProofType.empty() && p.ProofType != c.ProofType) {
    return core::Fail("proof type mismatch");
  }
  if (!IsZero(c.ChallengeHash) && p.ChallengeHash != c.ChallengeHash) {
    return core::Fail("proof challenge hash mismatch");
  }
  size_t n = c.LeafIndices.size();
  if (n == 0) return core::Fail("challenge has no sampled leaves");
  if (n > kMaxProofLeaves) {
    return core::Fail("challenge asks for " + std::to_string(n) + " leaves, above the " +
                      std::to_string(kMaxProofLeaves) + " cap");
  }
  if (c.SampleCount != 0 && c.SampleCount > kMaxProofLeaves) {
    return core::Fail("challenge sample_count " + std::to_string(c.SampleCount) + " is above the " +
                      std::to_string(kMaxProofLeaves) + " cap");
  }
  if (p.LeafIndices.size() != n || p.LeafHashes.size() != n || p.MerklePaths.size() != n ||
      p.LeafPayloads.size() != n) {
    return core::Fail("proof sample count mismatch");
  }
  for (size_t i = 0; i < n; ++i) {
    uint32_t index = c.LeafIndices[i];
    if (p.LeafIndices[i] != index) return core::Fail("proof leaf challenge mismatch");
    const std::vector<Hash>& path = p.MerklePaths[i];
    if (path.size() > kMaxProofPathEntries) {
      return core::Fail("proof leaf " + std::to_string(index) + " merkle path has " +
                        std::to_string(path.size()) + " entries, above the " +
                        std::to_string(kMaxProofPathEntries) + " cap");
    }
    if (p.LeafPayloads[i].size() != ExpectedPayloadLength(c, index)) {
      return core::Fail("proof leaf payload length mismatch");
    }
    if (core::Sha256(p.LeafPayloads[i]) != p.LeafHashes[i]) {
      return core::Fail("proof leaf payload hash mismatch");
    }
    if (!VerifyMerkleProof(index, path, p.SectorCommitment, p.LeafHashes[i])) {
      return core::Fail("invalid merkle proof");
    }
  }
  if (ExpectedProofHash(c, p) != p.ProofHash) return core::Fail("proof hash mismatch");
  return {};
}

}  // namespace zelk::storage
