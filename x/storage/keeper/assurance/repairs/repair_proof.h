// What ties a completed repair to the shard: the leaf the chain draws for a claimant, the
// check that a completion proves exactly that leaf, and the digest a repaired receipt carries.
//
// leaf draw := BE-u64(SHA-256("ostrel/storage/repair-claim-leaf" (32) | task id (32) |
//              claimant u32 | claim deadline i64)[0..8]) mod ceil(shard size / leaf size)
// digest    := SHA-256 over 233 bytes: "ostrel/storage/repair-receipt" (29) |
//              SHA-256(chain id) (32) | the storage precompile 0x...0a03 as a word (32) |
//              version u16 (2) | task id (32) | intent id (32) | slot u16 | miner u32 |
//              shard hash (32) | leaf index u32 | SHA-256(leaf) (32)
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/types/records/state_repair_task.h"

namespace zelk::storage::keeper {

inline constexpr size_t kRepairReceiptPreimageBytes = 233;

// "%w: zero shard or leaf size", "%w: shard has too many proof leaves" (over "repair task is
// invalid").
core::Result<uint32_t> repairLeafIndex(uint32_t miner_id, int64_t claim_deadline,
                                       uint64_t shard_size, uint32_t leaf_size,
                                       const Hash& task_id);

// The decoded leaf when the completion proves the task's drawn leaf; else an error over
// "repair possession proof is invalid", the first failed check deciding.
core::Result<core::Bytes> verifyRepairCompletion(const RepairTask& task,
                                                 const RepairCompletion& completion);

// The 233 bytes the digest hashes, and the digest.
core::Bytes RepairReceiptPreimage(std::string_view chain_id, uint16_t slot, uint32_t miner_id,
                                  uint32_t leaf_index, core::ByteView leaf, const Hash& task_id,
                                  const Hash& intent_id, const Hash& shard_hash);
Hash RepairReceiptDigest(std::string_view chain_id, uint16_t slot, uint32_t miner_id,
                         uint32_t leaf_index, core::ByteView leaf, const Hash& task_id,
                         const Hash& intent_id, const Hash& shard_hash);

}  // namespace zelk::storage::keeper
