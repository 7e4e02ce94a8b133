/*
 * Turns a task and the rebuilt shard into the claim and completion messages. Both take the 32-byte
 * id from RepairTaskIDBytes. The completion first bounds the hashing work, then builds a Merkle
 * proof from the local bytes, checks it against the task's commitment, and fills the message only
 * after that.
 */
#include "cmd/zelk-miner/duties/repair/repair_messages.h"

#include <string>

#include "cmd/zelk-miner/duties/proofs/leaf_proof.h"
#include "cmd/zelk-miner/duties/repair/repair_task_id.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::miner {

core::Result<storage::MsgClaimRepair> BuildMsgClaimRepair(std::string_view signer,
                                                          std::string_view task_id) {
  ASSIGN_OR_RETURN(storage::Hash id, RepairTaskIDBytes(task_id));
  storage::MsgClaimRepair msg;
  msg.Signer = std::string(signer);
  msg.TaskId.assign(id.begin(), id.end());
  return msg;
}

core::Result<storage::MsgCompleteRepair> BuildMsgCompleteRepair(
    std::string_view signer, const storage::RepairTaskView* task, core::ByteView shard) {
  if (task == nullptr) return core::Fail("repair task is nil");
  const int64_t leaf_size = task->ProofLeafSize;
  if (leaf_size <= 0) return core::Fail("repair task " + task->TaskId + " names no leaf size");
  if (leaf_size < kMinRepairLeafSize || leaf_size > kMaxRepairLeafSize) {
    return core::Fail("repair task leaf size " + std::to_string(leaf_size) +
                      " is outside the accepted range [" + std::to_string(kMinRepairLeafSize) +
                      ", " + std::to_string(kMaxRepairLeafSize) + "]");
  }
  // Runs before the proof is built, so a small leaf size cannot cause excessive hashing. The
  // division drops a partial last leaf: at 1024 bytes a leaf, 1 GiB gives 1048576 leaves and still
  // passes, one more whole leaf fails.
  const uint64_t leaves = shard.size() / static_cast<uint64_t>(leaf_size);
  if (leaves > kMaxRepairLeaves) {
    return core::Fail("repair shard would hash " + std::to_string(leaves) + " leaves (limit " +
                      std::to_string(kMaxRepairLeaves) + "): leaf size " +
                      std::to_string(leaf_size) + " is too small");
  }
  ASSIGN_OR_RETURN(storage::Hash id, RepairTaskIDBytes(task->TaskId));
  const int64_t index = task->ProofLeafIndex;
  ASSIGN_OR_RETURN(LeafProof proof,
                   MerkleProofForLeaf(shard, static_cast<uint32_t>(leaf_size), index));
  if (proof.path.size() > kMaxRepairPathEntries) {
    return core::Fail("repair proof merkle path has " + std::to_string(proof.path.size()) +
                      " entries, above the " + std::to_string(kMaxRepairPathEntries) + " cap");
  }
  // Both values are taken as unsigned 32-bit, as the chain computes the offset.
  const uint64_t offset = uint64_t{static_cast<uint32_t>(index)} *
                          uint64_t{static_cast<uint32_t>(leaf_size)};
  const int64_t size = task->ShardSize;
  uint64_t take = 0;
  // The last leaf may be short. With size 2500 and leaf size 1024, index 2 starts at 2048 and
  // takes 452 bytes; index 3 starts at 3072, past the end, so take stays 0 and the task is refused
  // below. Testing offset against size first also keeps the subtraction from wrapping.
  if (size > 0 && offset < static_cast<uint64_t>(size)) {
    take = std::min<uint64_t>(static_cast<uint64_t>(leaf_size), static_cast<uint64_t>(size) - offset);
  }
  // The range comes from the task's size, not from the buffer, so a shorter buffer has to be
  // caught here before subspan cuts the payload. The sum cannot overflow: a 32-bit index times a
  // leaf of at most 1 MiB stays far below 64 bits.
  if (take == 0 || shard.size() < offset + take) {
    return core::Fail("repair leaf range out of shard bounds");
  }
  if (core::TrimSpace(task->ShardHash).empty()) {
    return core::Fail("repair task " + task->TaskId + " has no shard commitment to prove against");
  }
  auto root = Hash32FromHex(task->ShardHash);
  if (!root) {
    return core::Fail(core::Error::Wrap("repair task " + task->TaskId + " commitment", root.error()));
  }
  // The proof was computed from the local shard and so agrees with itself even when the rebuild is
  // wrong; only the comparison with the task's root shows a bad shard before a transaction is
  // built.
  if (!storage::VerifyMerkleProof(static_cast<uint32_t>(index), proof.path, *root, proof.leaf)) {
    return core::Fail("rebuilt shard does not match repair task commitment " + task->ShardHash);
  }
  storage::MsgCompleteRepair msg;
  msg.Signer = std::string(signer);
  msg.TaskId.assign(id.begin(), id.end());
  storage::RepairCompletion& c = msg.Completion;
  c.ShardHash.assign(root->begin(), root->end());
  c.ShardCid = task->ShardCid;
  c.ShardSize = static_cast<uint64_t>(size);
  c.ProofLeafIndex = static_cast<uint32_t>(index);
  const std::string payload = core::Base64Encode(shard.subspan(offset, take));
  c.ProofLeafPayloadBase64.assign(payload.begin(), payload.end());
  for (const storage::Hash& h : proof.path) c.ProofMerklePath.emplace_back(h.begin(), h.end());
  return msg;
}

}  // namespace zelk::miner
