// Delete task records, their two time indexes and the per-slot generations:
//
//   0x92 0x01 | task id                                          34  record DeleteTask
//   0x92 0x02 | DeadlineUnix | task id                           42  0x01 while pending
//   0x92 0x03 | RetainUntilUnix | task id                        42  0x01 once finished
//   0x92 0x04 | intent | slot u16 | miner u32 | shard hash |
//               reason u8                                        73  u64: latest generation
//   0x92 0x05 | intent | slot u16                                36  u64: slot counter
//   0x92 0x06 | miner u32 | task id                              38  0x01 while the record is
//   0x92 0x07                                                     2  0x01: every task has its
//                                                                    0x92 0x06 row
//
// Each new task of a slot takes the slot's counter + 1, across all miners and reasons, so a
// task id never repeats; the latest generation of an obligation (intent, slot, miner, shard
// hash, reason) says which of its tasks is current. Statuses: 1 pending, 2 completed,
// 3 expired. SetDeleteTask is the only writer of a record and keeps both time indexes in step;
// it writes the miner's row of a new task, and the retention sweep deletes it with the record,
// so a miner's tasks are listed without walking every miner's. A chain whose tasks began before
// those rows has no 0x92 0x07 marker, and its lists walk every task as before.
// Every error but the bare "capacity counter overflow" wraps "delete task is invalid".
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/assurance/tasks/task_index.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_delete_task.h"

namespace zelk::storage::keeper {

inline constexpr uint8_t kDeleteStatusPending = 1;
inline constexpr uint8_t kDeleteStatusCompleted = 2;
inline constexpr uint8_t kDeleteStatusExpired = 3;

// Not found gives a zero record; the codec's errors; "%w: delete task key/value identity
// mismatch" for a record under another id or whose fields no longer give its id.
core::Result<Found<DeleteTask>> GetDeleteTask(const Keeper& k, chain::Context& ctx,
                                              const Hash& task_id);
// Sets RetainUntilUnix (0 while pending; block time + TerminalTaskRetentionSeconds on
// finishing when unset), writes the record and its index entries. "%w: invalid delete task
// identity", "capacity counter overflow", the codec's; nothing is written on an error.
core::Status SetDeleteTask(const Keeper& k, chain::Context& ctx, DeleteTask task);

// Whether every delete task has its miner's row (0x92 0x07 present).
core::Result<bool> deleteTasksIndexedByMiner(const Keeper& k, chain::Context& ctx);
// Marks a chain that holds no delete task yet as indexing them by miner from the first; a chain
// that holds some is left as it is.
core::Status indexDeleteTasksByMinerFromTheFirst(const Keeper& k, chain::Context& ctx);

// A stored generation: 8 bytes, above 0.
core::Result<uint64_t> decodeDeleteGeneration(core::ByteView value);

struct DeleteGenerationState {
  uint64_t counter = 0;
  uint64_t latest = 0;
  bool has_latest = false;
};
core::Result<DeleteGenerationState> loadDeleteGenerationState(const Keeper& k,
                                                              chain::Context& ctx,
                                                              const core::Bytes& latest_key,
                                                              const core::Bytes& counter_key);
// The latest key of the task's obligation and the counter key of a slot.
core::Bytes DeleteTaskLatestKey(const DeleteTask& t);
core::Bytes DeleteSlotCounterKey(const Hash& intent_id, uint16_t slot);
// Writes the slot counter and the obligation's latest generation as the task's.
core::Status writeDeleteTaskGeneration(const Keeper& k, chain::Context& ctx,
                                       const DeleteTask& t);
// "%w: missing latest delete generation" when none is recorded.
core::Result<uint64_t> latestDeleteGeneration(const Keeper& k, chain::Context& ctx,
                                              const DeleteTask& t);
// Checks every generation entry of the intent, then deletes them all; nothing is deleted on
// an error.
core::Status clearDeleteGenerationState(const Keeper& k, chain::Context& ctx,
                                        const Hash& intent_id);

// At most `limit` entries (none for a limit below 1) of index kind 2 (due) or 3 (retention)
// due at `now`.
core::Result<std::vector<TaskDeadlineEntry>> dueDeleteEntries(const Keeper& k, chain::Context& ctx,
                                                              uint8_t kind, int64_t now,
                                                              int limit);

// End of block: expires the pending tasks whose deadline is at or before `now`; gives how
// many. Events "ostrel.storage_delete_task_expired" and the typed change "expireDeleteTask".
core::Result<uint32_t> SweepDeleteTasks(const Keeper& k, chain::Context& ctx, int64_t now,
                                        uint32_t limit);
// Removes finished tasks whose retention time has come; gives how many.
// "ostrel.storage_task_retention_pruned" with kind "delete".
core::Result<uint32_t> sweepRetainedDeleteTasks(const Keeper& k, chain::Context& ctx,
                                                int64_t now, int limit);

}  // namespace zelk::storage::keeper
