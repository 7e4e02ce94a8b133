/*
 * Stores delete tasks together with the index rows and generation numbers that must agree with
 * them. Reads recompute a task's id from its fields, and status changes go through SetDeleteTask,
 * which moves the time index rows along with the record. The sweeps walk those time rows, compare
 * each with the record it points to, and either act on the task or drop a stale row. Generation
 * numbers live under separate keys: a new task needs loadDeleteGenerationState first, then
 * SetDeleteTask and writeDeleteTaskGeneration. Integers in the keys built here are big-endian.
 */
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {

namespace {

// 2 prefix bytes + 32 of intent id + 2 of slot + 4 of miner + 32 of shard hash + 1 of reason = 73.
constexpr size_t kLatestKeyBytes = 73;
// 2 prefix bytes + 32 of intent id + 2 of slot = 36.
constexpr size_t kCounterKeyBytes = 36;
constexpr uint16_t kMaxSlots = core::kMaxReceiptSlots;

core::Error Invalid(std::string_view detail, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrDeleteTaskInvalid(), detail, args);
}

uint16_t SlotOf(const DeleteTask& t) {
  return static_cast<uint16_t>(t.SegmentIndex * core::kShardsPerSegment + t.ShardIndex);
}

// Big-endian, the order decodeDeleteGeneration reads back: 258 becomes six zero bytes, then 1 and
// 2.
core::Bytes GenerationValue(uint64_t g) {
  core::Bytes v(8);
  for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(g >> (56 - 8 * i));
  return v;
}

// A generation key: 0x92, the kind, the intent id and `rest`. Built by hand: the key builder's
// inlined copy of a 32-byte id after a two-byte prefix trips a false bounds warning of g++ 12.
core::Bytes GenerationKey(uint8_t kind, const Hash& intent_id, core::ByteView rest) {
  core::Bytes key;
  key.reserve(2 + intent_id.size() + rest.size());
  key.push_back(prefix::kDeleteTasks);
  key.push_back(kind);
  key.insert(key.end(), intent_id.begin(), intent_id.end());
  key.insert(key.end(), rest.begin(), rest.end());
  return key;
}

// Does no bounds check: the caller must have checked that the key holds at + 2 bytes.
uint16_t ReadU16(core::ByteView b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

}  // namespace

core::Result<Found<DeleteTask>> GetDeleteTask(const Keeper& k, chain::Context& ctx,
                                              const Hash& task_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(DeleteTaskKey(task_id)));
  if (!value) return Found<DeleteTask>{};
  ASSIGN_OR_RETURN(DeleteTask t, DecodeDeleteTask(*value));
  // The first test catches a record filed under another task's key, the second a record whose
  // identity fields changed after its id was computed.
  if (t.TaskID != task_id || DeleteTaskIDOf(t) != t.TaskID) {
    return core::Fail(Invalid("delete task key/value identity mismatch"));
  }
  return Found<DeleteTask>{std::move(t), true};
}

core::Status SetDeleteTask(const Keeper& k, chain::Context& ctx, DeleteTask task) {
  // Generation 0 is refused because numbering starts at 1, and decodeDeleteGeneration rejects a
  // stored 0 as well.
  if (task.Generation == 0 || AllZero(task.TaskID) || AllZero(task.IntentID) ||
      DeleteTaskIDOf(task) != task.TaskID) {
    return core::Fail(Invalid("invalid delete task identity"));
  }
  // The old record is needed before it is overwritten: its times are the only way to find the
  // index rows that it left behind.
  ASSIGN_OR_RETURN(Found<DeleteTask> old, GetDeleteTask(k, ctx, task.TaskID));
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  const int64_t now = ctx.BlockTime();
  if (task.Status == kDeleteStatusPending) {
    // A pending task has no retention time, so the retention sweep cannot pick it up.
    task.RetainUntilUnix = 0;
  } else if (task.RetainUntilUnix == 0) {
    const int64_t keep = params.TerminalTaskRetentionSeconds;
    // Comparing with the maximum minus `keep` tests for overflow without performing the addition
    // that would overflow.
    if (now > std::numeric_limits<int64_t>::max() - keep) {
      return core::Fail(ErrCapacityOverflow());
    }
    task.RetainUntilUnix = now + keep;
  }
  // Encoded before the first store change, so a codec error leaves the record and its rows as they
  // were.
  ASSIGN_OR_RETURN(core::Bytes value, EncodeDeleteTask(task));
  auto st = k.store(ctx);
  if (old.found) {
    // Only a row under a changed deadline goes here; with the same deadline, the code below
    // rewrites or deletes that very key.
    if (old.value.DeadlineUnix > 0 && old.value.DeadlineUnix != task.DeadlineUnix) {
      RETURN_IF_ERROR(st.Delete(DeleteDueKey(old.value.DeadlineUnix, task.TaskID)));
    }
    if (old.value.RetainUntilUnix > 0 && old.value.RetainUntilUnix != task.RetainUntilUnix) {
      RETURN_IF_ERROR(st.Delete(DeleteRetentionKey(old.value.RetainUntilUnix, task.TaskID)));
    }
  }
  RETURN_IF_ERROR(st.Set(DeleteTaskKey(task.TaskID), value));
  // A task's miner is part of its identity, so its row is written once, with the task.
  if (!old.found) {
    RETURN_IF_ERROR(st.Set(DeleteByMinerKey(task.MinerID, task.TaskID),
                           core::Bytes{prefix::kMarker}));
  }
  // A task leaves the due index as soon as it is finished. For example, a task with deadline 1000
  // that expires at block time 1005 with a retention of 500 loses its due row at 1000 and gets a
  // retention row at 1505.
  if (task.Status == kDeleteStatusPending && task.DeadlineUnix > 0) {
    RETURN_IF_ERROR(st.Set(DeleteDueKey(task.DeadlineUnix, task.TaskID),
                           core::Bytes{prefix::kMarker}));
  } else {
    RETURN_IF_ERROR(st.Delete(DeleteDueKey(task.DeadlineUnix, task.TaskID)));
  }
  if (task.RetainUntilUnix > 0) {
    RETURN_IF_ERROR(st.Set(DeleteRetentionKey(task.RetainUntilUnix, task.TaskID),
                           core::Bytes{prefix::kMarker}));
  }
  return {};
}

core::Result<bool> deleteTasksIndexedByMiner(const Keeper& k, chain::Context& ctx) {
  return k.store(ctx).Has(DeletesIndexedByMinerKey());
}

core::Status indexDeleteTasksByMinerFromTheFirst(const Keeper& k, chain::Context& ctx) {
  bool any = false;
  // One row settles the question, so the callback asks to stop at the first.
  RETURN_IF_ERROR(ScanPrefixRows(k, ctx, core::Bytes{prefix::kDeleteTasks, prefix::kRecord},
                                 [&](const PrefixRow&) -> core::Result<bool> {
                                   any = true;
                                   return false;
                                 }));
  // Tasks already present may lack a miner's row, and setting the marker would then make a list by
  // miner leave them out.
  if (any) return {};
  return k.store(ctx).Set(DeletesIndexedByMinerKey(), core::Bytes{prefix::kMarker});
}

core::Result<uint64_t> decodeDeleteGeneration(core::ByteView value) {
  if (value.size() != 8) {
    return core::Fail(Invalid("malformed delete generation width %d", {Dec(value.size())}));
  }
  uint64_t g = 0;
  // Shifts in the most significant byte first; the width check above guarantees that eight bytes
  // exactly fill the 64 bits.
  for (uint8_t b : value) g = (g << 8) | b;
  if (g == 0) return core::Fail(Invalid("delete generation must be nonzero"));
  return g;
}

// Accepts three states: neither key, a counter alone, or both with latest no higher than counter.
// A counter alone is normal for an obligation that has had no task while another miner or reason
// has used the slot.
core::Result<DeleteGenerationState> loadDeleteGenerationState(const Keeper& k,
                                                              chain::Context& ctx,
                                                              const core::Bytes& latest_key,
                                                              const core::Bytes& counter_key) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> counter, st.Get(counter_key));
  ASSIGN_OR_RETURN(std::optional<core::Bytes> latest, st.Get(latest_key));
  DeleteGenerationState s;
  if (!counter) {
    // writeDeleteTaskGeneration writes both keys, so a latest number without a counter means the
    // entries no longer agree.
    if (latest) return core::Fail(Invalid("latest delete generation has no counter"));
    return s;
  }
  ASSIGN_OR_RETURN(s.counter, decodeDeleteGeneration(*counter));
  if (!latest) return s;
  ASSIGN_OR_RETURN(s.latest, decodeDeleteGeneration(*latest));
  // The counter may run ahead: with latest 3 and counter 5, numbers 4 and 5 went to other
  // obligations of the same slot.
  if (s.counter < s.latest) return core::Fail(Invalid("latest delete generation exceeds counter"));
  s.has_latest = true;
  return s;
}

// The generation is not part of the key, so successive tasks of one obligation overwrite the same
// entry.
core::Bytes DeleteTaskLatestKey(const DeleteTask& t) {
  const uint16_t slot = SlotOf(t);
  core::Bytes rest{static_cast<uint8_t>(slot >> 8), static_cast<uint8_t>(slot),
                   static_cast<uint8_t>(t.MinerID >> 24), static_cast<uint8_t>(t.MinerID >> 16),
                   static_cast<uint8_t>(t.MinerID >> 8), static_cast<uint8_t>(t.MinerID)};
  rest.insert(rest.end(), t.ShardHash.begin(), t.ShardHash.end());
  rest.push_back(t.Reason);
  return GenerationKey(prefix::kDeleteLatestGeneration, t.IntentID, rest);
}

// Leaves out miner, shard hash and reason, which makes all obligations of a slot draw numbers from
// one sequence.
core::Bytes DeleteSlotCounterKey(const Hash& intent_id, uint16_t slot) {
  const core::Bytes rest{static_cast<uint8_t>(slot >> 8), static_cast<uint8_t>(slot)};
  return GenerationKey(prefix::kDeleteGenerationCounter, intent_id, rest);
}

// The task must carry the slot's newest number, as ensureDeleteTask ensures with counter + 1.
// Writing an older task here would move the counter back and let numbers be handed out twice.
core::Status writeDeleteTaskGeneration(const Keeper& k, chain::Context& ctx,
                                       const DeleteTask& t) {
  auto st = k.store(ctx);
  const core::Bytes value = GenerationValue(t.Generation);
  RETURN_IF_ERROR(st.Set(DeleteSlotCounterKey(t.IntentID, SlotOf(t)), value));
  return st.Set(DeleteTaskLatestKey(t), value);
}

core::Result<uint64_t> latestDeleteGeneration(const Keeper& k, chain::Context& ctx,
                                              const DeleteTask& t) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(DeleteTaskLatestKey(t)));
  if (!value) return core::Fail(Invalid("missing latest delete generation"));
  return decodeDeleteGeneration(*value);
}

// Gathers the keys in two scans and deletes only after both pass. Task records are not touched.
// Numbering of the intent's slots then starts at 1 again, and ensureDeleteTask refuses a number
// whose task record still exists.
core::Status clearDeleteGenerationState(const Keeper& k, chain::Context& ctx,
                                        const Hash& intent_id) {
  std::vector<core::Bytes> latest_keys;
  std::vector<core::Bytes> counter_keys;
  std::map<uint16_t, uint64_t> highest_latest;
  std::map<uint16_t, bool> has_counter;
  const core::Bytes latest_prefix = GenerationKey(prefix::kDeleteLatestGeneration, intent_id, {});
  const core::Bytes counter_prefix =
      GenerationKey(prefix::kDeleteGenerationCounter, intent_id, {});
  auto scanned = ScanPrefixRows(k, ctx, latest_prefix, [&](const PrefixRow& row)
                                                           -> core::Result<bool> {
    // The fixed offsets below rely on this exact width.
    if (row.key.size() != kLatestKeyBytes) {
      return core::Fail(Invalid("malformed delete generation key width %d", {Dec(row.key.size())}));
    }
    // The slot follows 2 prefix bytes and the 32-byte intent id, hence offset 34; the miner is at
    // 36 to 39, the shard hash at 40 to 71 and the reason at 72.
    const uint16_t slot = ReadU16(row.key, 34);
    if (slot >= kMaxSlots) return core::Fail(Invalid("delete generation slot out of range"));
    const uint32_t miner = (uint32_t{row.key[36]} << 24) | (uint32_t{row.key[37]} << 16) |
                           (uint32_t{row.key[38]} << 8) | row.key[39];
    const uint8_t reason = row.key[72];
    if (miner == 0 || (reason != 1 && reason != 2)) {
      return core::Fail(Invalid("malformed latest delete generation identity"));
    }
    ASSIGN_OR_RETURN(uint64_t g, decodeDeleteGeneration(row.value));
    // Several obligations can share a slot, so the highest of their numbers is kept. If miners 7
    // and 9 have latest 3 and 5 in slot 12, that slot's counter must be at least 5.
    uint64_t& high = highest_latest[slot];
    high = std::max(high, g);
    latest_keys.push_back(row.key);
    return true;
  });
  if (!scanned) return scanned;
  // Must run after the first scan, since it compares each counter with the highest latest number
  // found there.
  scanned = ScanPrefixRows(k, ctx, counter_prefix, [&](const PrefixRow& row)
                                                       -> core::Result<bool> {
    if (row.key.size() != kCounterKeyBytes) {
      return core::Fail(Invalid("malformed delete generation key width %d", {Dec(row.key.size())}));
    }
    const uint16_t slot = ReadU16(row.key, 34);
    if (slot >= kMaxSlots) return core::Fail(Invalid("delete generation slot out of range"));
    ASSIGN_OR_RETURN(uint64_t counter, decodeDeleteGeneration(row.value));
    has_counter[slot] = true;
    auto high = highest_latest.find(slot);
    // A counter without any latest entry passes; only a counter below a latest number is an error.
    if (high != highest_latest.end() && counter < high->second) {
      return core::Fail(Invalid("latest delete generation %d exceeds slot %d counter %d",
                                {Dec(high->second), Dec(slot), Dec(counter)}));
    }
    counter_keys.push_back(row.key);
    return true;
  });
  if (!scanned) return scanned;
  // The counter scan cannot notice a row that is absent, so slots with a latest entry but no
  // counter are looked for here.
  for (const auto& [slot, high] : highest_latest) {
    if (!has_counter.contains(slot)) {
      return core::Fail(Invalid("latest delete generation has no slot %d counter", {Dec(slot)}));
    }
  }
  RETURN_IF_ERROR(DeleteRowKeys(k, ctx, latest_keys));
  return DeleteRowKeys(k, ctx, counter_keys);
}

core::Result<std::vector<TaskDeadlineEntry>> dueDeleteEntries(const Keeper& k, chain::Context& ctx,
                                                              uint8_t kind, int64_t now,
                                                              int limit) {
  // Also protects the cast below, where a negative limit would turn into a huge size_t.
  if (limit <= 0) return std::vector<TaskDeadlineEntry>{};
  if (kind != prefix::kDeleteDue && kind != prefix::kDeleteRetention) {
    return core::Fail(Invalid("malformed delete task index"));
  }
  return collectTaskEntries(
      k, ctx, core::Bytes{prefix::kDeleteTasks, kind}, now, static_cast<size_t>(limit),
      [](DueRowFault fault, core::ByteView) {
        return fault == DueRowFault::kValue ? Invalid("malformed delete index marker")
                                            : Invalid("malformed delete task index");
      });
}

core::Result<uint32_t> SweepDeleteTasks(const Keeper& k, chain::Context& ctx, int64_t now,
                                        uint32_t limit) {
  ASSIGN_OR_RETURN(std::vector<TaskDeadlineEntry> entries,
                   dueDeleteEntries(k, ctx, prefix::kDeleteDue, now, ClampLimit(limit)));
  uint32_t expired = 0;
  for (const TaskDeadlineEntry& e : entries) {
    ASSIGN_OR_RETURN(Found<DeleteTask> found, GetDeleteTask(k, ctx, e.taskID));
    // The row is stale if its task is gone, already finished, or now due at another time. Only the
    // row is dropped, and it does not count as expired.
    if (!found.found || found.value.Status != kDeleteStatusPending ||
        found.value.DeadlineUnix != e.deadline) {
      RETURN_IF_ERROR(k.store(ctx).Delete(e.key));
      continue;
    }
    DeleteTask t = std::move(found.value);
    t.Status = kDeleteStatusExpired;
    // The pending task had no retention time, so this call sets one and also removes the due row;
    // the loop need not delete e.key itself.
    RETURN_IF_ERROR(SetDeleteTask(k, ctx, t));
    ctx.EventManager().Emit(chain::Event{"ostrel.storage_delete_task_expired", {}}
                                .Add("task_id", core::HexEncode(t.TaskID))
                                .Add("intent_id", core::HexEncode(t.IntentID))
                                .Add("miner_id", Dec(t.MinerID)));
    RETURN_IF_ERROR(emitDutyChange(k, ctx, "expireDeleteTask", "repair", std::nullopt, t.TaskID,
                                   t.IntentID, t.MinerID));
    ++expired;
  }
  return expired;
}

core::Result<uint32_t> sweepRetainedDeleteTasks(const Keeper& k, chain::Context& ctx,
                                                int64_t now, int limit) {
  ASSIGN_OR_RETURN(std::vector<TaskDeadlineEntry> entries,
                   dueDeleteEntries(k, ctx, prefix::kDeleteRetention, now, limit));
  uint32_t pruned = 0;
  auto st = k.store(ctx);
  for (const TaskDeadlineEntry& e : entries) {
    ASSIGN_OR_RETURN(Found<DeleteTask> found, GetDeleteTask(k, ctx, e.taskID));
    // The record is checked again because a row alone proves nothing: a pending task, or one kept
    // until another time, must survive.
    if (found.found && found.value.Status != kDeleteStatusPending &&
        found.value.RetainUntilUnix == e.deadline) {
      // The record and its miner's row go together, or the miner's list would point to a missing
      // task. The generation entries stay, so the slot's later tasks still get higher numbers.
      RETURN_IF_ERROR(st.Delete(DeleteTaskKey(e.taskID)));
      RETURN_IF_ERROR(st.Delete(DeleteByMinerKey(found.value.MinerID, e.taskID)));
      ctx.EventManager().Emit(chain::Event{"ostrel.storage_task_retention_pruned", {}}
                                  .Add("kind", "delete")
                                  .Add("task_id", core::HexEncode(e.taskID)));
      ++pruned;
    }
    // Runs for pruned and stale rows alike; a row left behind would come up again in later sweeps
    // and use up their limit.
    RETURN_IF_ERROR(st.Delete(e.key));
  }
  return pruned;
}

}  // namespace zelk::storage::keeper
