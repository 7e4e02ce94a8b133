// Feeds outside bytes to the chain's check of a repair completion: the bytes are a
// RepairCompletion as a miner's MsgCompleteRepair carries it, checked against a claimed task of
// a 10,000-byte shard with 4096-byte leaves and a drawn leaf chosen by the first byte. The
// check may refuse but never crash, a leaf it accepts has the drawn leaf's length, and the
// receipt digest over it is always made of its 233 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/assurance/repairs/repair_proof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  zelk::storage::RepairCompletion completion;
  if (!completion.Unmarshal(zelk::core::ByteView(data + 1, size - 1)).has_value()) return 0;
  zelk::storage::RepairTask task;
  task.ShardSize = 10'000;
  task.ProofLeafSize = 4096;
  task.ProofLeafIndex = data[0] % 4;  // leaf 3 lies past the end and can never be answered
  if (completion.ShardHash.size() == task.ShardHash.size()) {
    std::copy(completion.ShardHash.begin(), completion.ShardHash.end(), task.ShardHash.begin());
  }
  auto leaf = zelk::storage::keeper::verifyRepairCompletion(task, completion);
  if (!leaf) return 0;
  const uint64_t offset = uint64_t{task.ProofLeafIndex} * task.ProofLeafSize;
  if (offset >= task.ShardSize) std::abort();
  if (leaf->size() != std::min<uint64_t>(task.ProofLeafSize, task.ShardSize - offset)) std::abort();
  const auto pre = zelk::storage::keeper::RepairReceiptPreimage(
      "zelk-fuzz", 0, 1, task.ProofLeafIndex, *leaf, task.TaskID, task.IntentID, task.ShardHash);
  if (pre.size() != zelk::storage::keeper::kRepairReceiptPreimageBytes) std::abort();
  (void)zelk::storage::keeper::repairLeafIndex(data[0], static_cast<int64_t>(size), size,
                                               static_cast<uint32_t>(size % 7), task.TaskID);
  return 0;
}
