// Repair task records and their two time indexes:
//
//   0x91 0x01 | task id                      34  record RepairTask
//   0x91 0x02 | due time | task id           42  0x01: the claim deadline while claimed, the
//                                                repair deadline while open or pending
//   0x91 0x03 | RetainUntilUnix | task id    42  0x01 once completed or expired
//
// Statuses 1 open, 2 pending, 3 claimed (live), 4 completed, 5 expired (finished); reasons 1
// unavailable_miner, 2 missing_shard, 3 proof_timeout. SetRepairTask is the only writer of a
// record and keeps both indexes in step. Errors wrap "repair task is invalid" unless said.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_repair_task.h"

namespace zelk::storage::keeper {

inline constexpr uint8_t kRepairStatusOpen = 1;
inline constexpr uint8_t kRepairStatusPending = 2;
inline constexpr uint8_t kRepairStatusClaimed = 3;
inline constexpr uint8_t kRepairStatusCompleted = 4;
inline constexpr uint8_t kRepairStatusExpired = 5;

inline constexpr uint8_t kRepairReasonUnavailableMiner = 1;
inline constexpr uint8_t kRepairReasonMissingShard = 2;
inline constexpr uint8_t kRepairReasonProofTimeout = 3;

inline bool RepairTaskLive(uint8_t status) {
  return status == kRepairStatusOpen || status == kRepairStatusPending ||
         status == kRepairStatusClaimed;
}
// The due time: the claim deadline while claimed, the deadline while open or pending, else 0.
int64_t RepairDueTime(const RepairTask& t);
// Moves the task to `status` without its claim: no claim deadline, no drawn leaf; the
// assignee stays known.
void clearRepairClaim(RepairTask& t, uint8_t status);
// The reason's name as events print it.
std::string_view RepairReasonName(uint8_t reason);

// Not found gives a zero record; the codec's errors; "%w: repair task key/value id mismatch".
core::Result<Found<RepairTask>> GetRepairTask(const Keeper& k, chain::Context& ctx,
                                              const Hash& task_id);
// Sets RetainUntilUnix (0 while live; block time + TerminalTaskRetentionSeconds on finishing
// when unset), writes the record and brings both indexes into line. "%w: task and intent ids
// are required", bare "capacity counter overflow", the codec's; nothing written on an error.
core::Status SetRepairTask(const Keeper& k, chain::Context& ctx, RepairTask task);

// At most `limit` (64 when below 1) entries of index kind 2 or 3 due at `now`.
core::Result<std::vector<TaskDeadlineEntry>> dueRepairEntries(const Keeper& k, chain::Context& ctx,
                                                              uint8_t kind, int64_t now,
                                                              int limit);
// End of block: expires the live tasks whose deadline has passed (the reward goes back to the
// emission storage pool) and reopens the claimed ones whose claim lapsed; gives how many.
core::Result<uint32_t> SweepRepairTasks(const Keeper& k, chain::Context& ctx, int64_t now,
                                        uint32_t limit);
// End of block: prunes finished repair tasks, then, with what is left of `limit`, finished
// delete tasks; gives how many of both.
core::Result<uint32_t> SweepRetainedTasks(const Keeper& k, chain::Context& ctx, int64_t now,
                                          uint32_t limit);

// "unavailable_miner" 1, "missing_shard" or "" 2, "proof_timeout" 3; else "%w: unknown repair
// reason %q".
core::Result<uint8_t> repairReason(std::string_view text);

}  // namespace zelk::storage::keeper
