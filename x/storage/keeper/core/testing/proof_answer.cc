/*
 * Copies the challenge's identifying fields into a submission, adds the hash, raw bytes and Merkle
 * path of each challenged leaf, and last derives the proof hash from the payload gathered on the
 * way.
 */
#include "x/storage/keeper/core/testing/proof_answer.h"

#include <vector>

#include "platform/core/check.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/proof_payload.h"
#include "x/storage/types/rules/storage_proof.h"

namespace zelk::storage::keeper::testing {

ProofSubmission ProofAnswer(const Challenge& c, const std::vector<core::Bytes>& leaves) {
  // All leaves are hashed, not just the challenged ones, because each Merkle path is built over
  // the full hash list.
  std::vector<Hash> hashes;
  hashes.reserve(leaves.size());
  for (const core::Bytes& leaf : leaves) hashes.push_back(core::Sha256(leaf));
  ProofPayload payload;
  ProofSubmission s;
  s.ShardHash.assign(c.ShardHash.begin(), c.ShardHash.end());
  s.ProofType = c.ProofType;
  s.ChallengeHash.assign(c.ChallengeHash.begin(), c.ChallengeHash.end());
  s.ShardSize = c.ShardSize;
  s.SectorCommitment.assign(c.SectorCommitment.begin(), c.SectorCommitment.end());
  s.MinerSeal.assign(c.MinerSeal.begin(), c.MinerSeal.end());
  s.LeafSize = c.LeafSize;
  s.LeafIndices = c.LeafIndices;
  for (uint32_t index : c.LeafIndices) {
    // Must come before index is used on leaves and hashes; with 4 leaves the highest index that
    // passes is 3.
    ZELK_CHECK(index < leaves.size());
    s.LeafHashes.emplace_back(hashes[index].begin(), hashes[index].end());
    s.LeafPayloadsBase64.push_back(leaves[index]);
    payload.LeafHashes.push_back(hashes[index]);
    payload.LeafPayloads.push_back(leaves[index]);
    MerklePath path;
    const std::vector<Hash> nodes = *BuildMerklePath(hashes, index);
    for (const Hash& node : nodes) path.Nodes.emplace_back(node.begin(), node.end());
    s.MerklePaths.push_back(std::move(path));
  }
  // Needs the finished payload: its entries follow the order of LeafIndices, and an index named
  // twice is entered twice.
  const Hash proof_hash = ExpectedProofHash(c, payload);
  s.ProofHash.assign(proof_hash.begin(), proof_hash.end());
  return s;
}

}  // namespace zelk::storage::keeper::testing
