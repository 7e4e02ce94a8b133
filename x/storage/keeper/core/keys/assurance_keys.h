// Keys of challenges, proofs, retrieval probes and repair and delete tasks.
//
//   0x93 | challenge id                                      33  record Challenge
//   0xB3 | DeadlineUnix time | challenge id                  41  marker
//   0xBD 0x01 | miner id u32 | challenge id                  38  marker (every challenge of a miner)
//   0xBD 0x02 | miner id u32 | challenge id                  38  marker (a miner's open challenges)
//   0xBD 0x03 | challenge id                                 34  marker (every open challenge)
//   0xBD 0x04 | closing time | challenge id                  42  marker (every closed
//                                                             challenge, until it is removed)
//   0x94 | challenge id | miner id u32                       37  record Proof
//   0xB6                                                      1  record ChallengeGenState
//   0xB7 | epoch seed u64 | miner id u32 | slot u64          21  record ChallengeAssignment
//   0xB4                                                      1  record ProbeGenState
//   0xAE | miner id u32                                       5  record RetrievalState
//   0xB5                                                      1  u64: audit-weight aggregate
//   0x91 0x01 | task id                                      34  record RepairTask
//   0x91 0x02 | due time | task id                           42  marker
//   0x91 0x03 | RetainUntilUnix time | task id               42  marker
//   0x91 0x04 | miner id u32                                  6  the repairs of an unresponsive
//                                                             holder still to open
//                                                             (repairs/holder_repairs.h)
//   0x91 0x05 | miner id u32                                  6  the challenges still to make
//                                                             of a holder whose proof failed
//                                                             (expiry/holder_sweep.h)
//   0x91 0x06 | task id                                      34  marker: an automatic task
//                                                             waiting for its reward
//                                                             (repairs/unpaid_repairs.h)
//   0x92 0x01 | task id                                      34  record DeleteTask
//   0x92 0x02 | DeadlineUnix time | task id                  42  marker
//   0x92 0x03 | RetainUntilUnix time | task id               42  marker
//   0x92 0x04 | intent id | slot u16 | miner id u32 |
//               shard hash | delete reason u8                73  u64: latest generation
//   0x92 0x05 | intent id | slot u16                         36  u64: generation counter
#pragma once

#include <cstddef>
#include <cstdint>

#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

inline core::Bytes ChallengeKey(const Hash& challenge_id) {
  return KeyBytes({prefix::kChallenge}).Id(challenge_id);
}
inline core::Bytes ChallengeDeadlineKey(int64_t deadline_unix, const Hash& challenge_id) {
  return KeyBytes({prefix::kChallengeDeadline}).Time(deadline_unix).Id(challenge_id);
}
inline constexpr size_t kChallengeByMinerKeyLen = 38;
inline core::Bytes ChallengesByMinerPrefix(uint32_t miner_id, bool only_open) {
  return KeyBytes({prefix::kChallengeIndexes,
                   only_open ? prefix::kOpenChallengesByMiner : prefix::kChallengesByMiner})
      .U32(miner_id);
}
inline core::Bytes ChallengeByMinerKey(uint32_t miner_id, bool only_open,
                                       const Hash& challenge_id) {
  return KeyBytes({prefix::kChallengeIndexes,
                   only_open ? prefix::kOpenChallengesByMiner : prefix::kChallengesByMiner})
      .U32(miner_id)
      .Id(challenge_id);
}
inline constexpr size_t kOpenChallengeKeyLen = 34;
inline core::Bytes OpenChallengesPrefix() {
  return KeyBytes({prefix::kChallengeIndexes, prefix::kOpenChallenges});
}
inline core::Bytes OpenChallengeKey(const Hash& challenge_id) {
  return KeyBytes({prefix::kChallengeIndexes, prefix::kOpenChallenges}).Id(challenge_id);
}
inline constexpr size_t kClosedChallengeKeyLen = 42;
inline core::Bytes ClosedChallengesPrefix() {
  return KeyBytes({prefix::kChallengeIndexes, prefix::kClosedChallenges});
}
inline core::Bytes ClosedChallengeKey(int64_t closed_at_unix, const Hash& challenge_id) {
  return KeyBytes({prefix::kChallengeIndexes, prefix::kClosedChallenges})
      .Time(closed_at_unix)
      .Id(challenge_id);
}
inline core::Bytes ProofKey(const Hash& challenge_id, uint32_t miner_id) {
  return KeyBytes({prefix::kProof}).Id(challenge_id).U32(miner_id);
}
inline core::Bytes ChallengeGenStateKey() { return KeyBytes({prefix::kChallengeGenState}); }
inline core::Bytes ChallengeAssignmentKey(uint64_t epoch_seed, uint32_t miner_id,
                                          uint64_t assignment_slot) {
  return KeyBytes({prefix::kChallengeAssignment})
      .U64(epoch_seed)
      .U32(miner_id)
      .U64(assignment_slot);
}
inline core::Bytes ProbeGenStateKey() { return KeyBytes({prefix::kProbeGenState}); }
inline core::Bytes RetrievalStateKey(uint32_t miner_id) {
  return KeyBytes({prefix::kRetrievalState}).U32(miner_id);
}
inline core::Bytes AuditWeightKey() { return KeyBytes({prefix::kAuditWeight}); }

inline core::Bytes RepairTaskKey(const Hash& task_id) {
  return KeyBytes({prefix::kRepairTasks, prefix::kRecord}).Id(task_id);
}
inline core::Bytes RepairDueKey(int64_t due_unix, const Hash& task_id) {
  return KeyBytes({prefix::kRepairTasks, prefix::kRepairDue}).Time(due_unix).Id(task_id);
}
inline core::Bytes RepairRetentionKey(int64_t retain_until_unix, const Hash& task_id) {
  return KeyBytes({prefix::kRepairTasks, prefix::kRepairRetention})
      .Time(retain_until_unix)
      .Id(task_id);
}
inline constexpr size_t kHolderRepairsKeyLen = 6;
inline core::Bytes HolderRepairsKey(uint32_t miner_id) {
  return KeyBytes({prefix::kRepairTasks, prefix::kHolderRepairs}).U32(miner_id);
}
inline core::Bytes HolderRepairsPrefix() {
  return KeyBytes({prefix::kRepairTasks, prefix::kHolderRepairs});
}
inline constexpr size_t kHolderSweepKeyLen = 6;
inline core::Bytes HolderSweepKey(uint32_t miner_id) {
  return KeyBytes({prefix::kRepairTasks, prefix::kHolderSweeps}).U32(miner_id);
}
inline core::Bytes HolderSweepPrefix() {
  return KeyBytes({prefix::kRepairTasks, prefix::kHolderSweeps});
}
inline constexpr size_t kUnpaidRepairKeyLen = 34;
inline core::Bytes UnpaidRepairKey(const Hash& task_id) {
  return KeyBytes({prefix::kRepairTasks, prefix::kUnpaidRepairs}).Id(task_id);
}
inline core::Bytes UnpaidRepairPrefix() {
  return KeyBytes({prefix::kRepairTasks, prefix::kUnpaidRepairs});
}
inline core::Bytes DeleteTaskKey(const Hash& task_id) {
  return KeyBytes({prefix::kDeleteTasks, prefix::kRecord}).Id(task_id);
}
inline core::Bytes DeleteDueKey(int64_t deadline_unix, const Hash& task_id) {
  return KeyBytes({prefix::kDeleteTasks, prefix::kDeleteDue}).Time(deadline_unix).Id(task_id);
}
inline core::Bytes DeleteRetentionKey(int64_t retain_until_unix, const Hash& task_id) {
  return KeyBytes({prefix::kDeleteTasks, prefix::kDeleteRetention})
      .Time(retain_until_unix)
      .Id(task_id);
}
// A miner's delete tasks in task id order, written with each task and deleted with its record;
// the marker beside says that every task of the chain has its row (a chain that began with it).
inline constexpr size_t kDeleteByMinerKeyLen = 38;
inline core::Bytes DeletesByMinerPrefix(uint32_t miner_id) {
  return KeyBytes({prefix::kDeleteTasks, prefix::kDeletesByMiner}).U32(miner_id);
}
inline core::Bytes DeleteByMinerKey(uint32_t miner_id, const Hash& task_id) {
  return KeyBytes({prefix::kDeleteTasks, prefix::kDeletesByMiner}).U32(miner_id).Id(task_id);
}
inline core::Bytes DeletesIndexedByMinerKey() {
  return KeyBytes({prefix::kDeleteTasks, prefix::kDeletesIndexedByMiner});
}
inline core::Bytes DeleteLatestGenerationKey(const Hash& intent_id, uint16_t slot,
                                             uint32_t miner_id, const Hash& shard_hash,
                                             uint8_t delete_reason) {
  return KeyBytes({prefix::kDeleteTasks, prefix::kDeleteLatestGeneration})
      .Id(intent_id)
      .U16(slot)
      .U32(miner_id)
      .Id(shard_hash)
      .Byte(delete_reason);
}
inline core::Bytes DeleteGenerationCounterKey(const Hash& intent_id, uint16_t slot) {
  return KeyBytes({prefix::kDeleteTasks, prefix::kDeleteGenerationCounter}).Id(intent_id).U16(slot);
}

}  // namespace zelk::storage::keeper
