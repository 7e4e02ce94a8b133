/*
 * Draws one leaf of a shard from a hash over the task, the claimant and the claim deadline, checks
 * that a completion carries that leaf with a Merkle path, and builds the digest for the receipt.
 * verifyRepairCompletion does not repeat the draw: it compares against the index and leaf size
 * kept in the task and hands back the decoded leaf, the form in which the receipt functions take
 * it. Integers are hashed big-endian at fixed widths, so a change to the order or width of a field
 * changes the draw or the digest.
 */
#include "x/storage/keeper/assurance/repairs/repair_proof.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/base64.h"
#include "platform/core/sha256.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kLeafTag = "ostrel/storage/repair-claim-leaf";
constexpr std::string_view kReceiptTag = "ostrel/storage/repair-receipt";
constexpr size_t kMaxPathNodes = 20;

// Appends the low `bytes` bytes of v, highest first: 0x0102 at width 4 gives 00 00 01 02. Higher
// bytes are dropped without an error.
void PutUint(core::Bytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(core::Bytes& out, core::ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

core::Error Proof(std::string_view detail, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrRepairProofInvalid(), detail, args);
}

}  // namespace

core::Result<uint32_t> repairLeafIndex(uint32_t miner_id, int64_t claim_deadline,
                                       uint64_t shard_size, uint32_t leaf_size,
                                       const Hash& task_id) {
  if (shard_size == 0 || leaf_size == 0) {
    return core::Fail(Wrapf(ErrRepairTaskInvalid(), "zero shard or leaf size"));
  }
  // Rounds up: 100 bytes in leaves of 32 give 131 / 32 = 4. If the sum wraps past 64 bits it ends
  // below leaf_size, so the quotient is 0 and the next check refuses it. The upper bound there
  // keeps the drawn index within uint32.
  const uint64_t leaves = (shard_size + leaf_size - 1) / leaf_size;
  if (leaves == 0 || leaves > 0xFFFFFFFFull) {
    return core::Fail(Wrapf(ErrRepairTaskInvalid(), "shard has too many proof leaves"));
  }
  core::Bytes pre;
  pre.reserve(76);
  PutBytes(pre, core::ByteView(reinterpret_cast<const uint8_t*>(kLeafTag.data()), kLeafTag.size()));
  PutBytes(pre, task_id);
  PutUint(pre, miner_id, 4);
  PutUint(pre, static_cast<uint64_t>(claim_deadline), 8);
  const core::Sha256Digest d = core::Sha256(pre);
  uint64_t v = 0;
  // Reads the first eight digest bytes as one big-endian number; with 4 leaves the remainder below
  // is 0 to 3.
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return static_cast<uint32_t>(v % leaves);
}

core::Result<core::Bytes> verifyRepairCompletion(const RepairTask& task,
                                                 const RepairCompletion& completion) {
  // The length is checked first because the comparison that follows reads as many task bytes as
  // the completion's hash has.
  if (completion.ShardHash.size() != task.ShardHash.size()) {
    return core::Fail(Proof("completion shard hash must be 32 bytes"));
  }
  if (!std::equal(completion.ShardHash.begin(), completion.ShardHash.end(),
                  task.ShardHash.begin())) {
    return core::Fail(Proof("completion changed the shard hash"));
  }
  if (completion.ShardSize != task.ShardSize) {
    return core::Fail(Proof("completion changed the shard size"));
  }
  // A task without a CID accepts whatever CID the completion names.
  if (!task.ShardCID.empty() && completion.ShardCid != task.ShardCID) {
    return core::Fail(Proof("completion changed the shard cid"));
  }
  // clearRepairClaim sets the leaf size to 0, so a task whose claim has been cleared is refused
  // here.
  if (task.ProofLeafSize == 0 || completion.ProofLeafIndex != task.ProofLeafIndex) {
    return core::Fail(Proof("completion did not answer the chain-drawn leaf"));
  }
  const std::string text(completion.ProofLeafPayloadBase64.begin(),
                         completion.ProofLeafPayloadBase64.end());
  auto leaf = core::Base64DecodeStrict(text);
  if (!leaf || leaf->empty()) return core::Fail(Proof("invalid sampled leaf payload"));
  // Widened before multiplying, since index times leaf size can exceed 32 bits.
  const uint64_t offset = uint64_t{task.ProofLeafIndex} * task.ProofLeafSize;
  // The last leaf may be short: with shard size 100 and leaf size 32, index 3 starts at 96 and
  // wants 4 bytes. An index past the end wants 0, which a non-empty payload cannot match.
  const uint64_t want =
      offset >= task.ShardSize ? 0 : std::min<uint64_t>(task.ProofLeafSize, task.ShardSize - offset);
  if (leaf->size() != want) {
    return core::Fail(Proof("sampled leaf length %d, want %d", {Dec(leaf->size()), Dec(want)}));
  }
  // Capped before the path is copied, which bounds the allocation and the hashing that a
  // completion can ask for.
  if (completion.ProofMerklePath.size() > kMaxPathNodes) {
    return core::Fail(Proof("merkle path exceeds cap"));
  }
  std::vector<Hash> path;
  path.reserve(completion.ProofMerklePath.size());
  for (size_t i = 0; i < completion.ProofMerklePath.size(); ++i) {
    const core::Bytes& node = completion.ProofMerklePath[i];
    Hash h{};
    if (node.size() != h.size()) {
      return core::Fail(Proof("merkle node %d is not 32 bytes", {Dec(i)}));
    }
    std::copy(node.begin(), node.end(), h.begin());
    path.push_back(h);
  }
  // The shard hash serves as the Merkle root here, so the proof ties the payload to the shard
  // named by the task and not to one chosen by the completion.
  if (!VerifyMerkleProof(task.ProofLeafIndex, path, task.ShardHash, core::Sha256(*leaf))) {
    return core::Fail(Proof("sampled leaf does not belong to the shard"));
  }
  return std::move(*leaf);
}

core::Bytes RepairReceiptPreimage(std::string_view chain_id, uint16_t slot, uint32_t miner_id,
                                  uint32_t leaf_index, core::ByteView leaf, const Hash& task_id,
                                  const Hash& intent_id, const Hash& shard_hash) {
  core::Bytes pre;
  pre.reserve(kRepairReceiptPreimageBytes);
  PutBytes(pre, core::ByteView(reinterpret_cast<const uint8_t*>(kReceiptTag.data()),
                               kReceiptTag.size()));
  // Hashed so that a chain id of any length fills exactly 32 bytes and the later fields keep their
  // offsets.
  PutBytes(pre, core::Sha256(core::ByteView(reinterpret_cast<const uint8_t*>(chain_id.data()),
                                            chain_id.size())));
  // Zeros on the left pad the address to a 32-byte word.
  pre.insert(pre.end(), 12, 0);
  PutBytes(pre, kStoragePrecompileAddress);
  PutUint(pre, 2, 2);
  PutBytes(pre, task_id);
  PutBytes(pre, intent_id);
  PutUint(pre, slot, 2);
  PutUint(pre, miner_id, 4);
  PutBytes(pre, shard_hash);
  PutUint(pre, leaf_index, 4);
  PutBytes(pre, core::Sha256(leaf));
  return pre;
}

Hash RepairReceiptDigest(std::string_view chain_id, uint16_t slot, uint32_t miner_id,
                         uint32_t leaf_index, core::ByteView leaf, const Hash& task_id,
                         const Hash& intent_id, const Hash& shard_hash) {
  return core::Sha256(RepairReceiptPreimage(chain_id, slot, miner_id, leaf_index, leaf, task_id,
                                            intent_id, shard_hash));
}

}  // namespace zelk::storage::keeper
