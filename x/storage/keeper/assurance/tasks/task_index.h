// What repair and delete tasks share: the 32-byte id of a task message, the entries of their
// two time-ordered indexes (0x91 / 0x92, then the kind, the time and the task id; 42 bytes,
// value 0x01), and the rule of a live intent that repairs and their prechecks apply.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/state/due_index_walk.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr size_t kTaskIndexKeyBytes = 42;

// One due entry of a task index: the whole key, its time and the task id it names.
struct TaskDeadlineEntry {
  core::Bytes key;
  int64_t deadline = 0;
  Hash taskID{};
};

// A sweep's limit as the index walks take it: at most the largest int.
inline int ClampLimit(uint32_t limit) {
  return limit > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(limit);
}

// The task id of a message: exactly 32 bytes, else "repair task is invalid: task id must be 32
// bytes".
core::Result<Hash> taskHash(const core::Bytes& task_id);

// At most `limit` entries of the index under `prefix` (two bytes) due at `now`, in key order;
// `malformed` gives the error for a bad row.
core::Result<std::vector<TaskDeadlineEntry>> collectTaskEntries(const Keeper& k,
                                                                chain::Context& ctx,
                                                                const core::Bytes& prefix,
                                                                int64_t now, size_t limit,
                                                                const DueRowError& malformed);

// The time after which a repair of the intent no longer counts: DeadlineUnix while pending,
// committing or uploaded, ExpiresAtUnix once finalized; none (known false) otherwise.
struct IntentCutoff {
  int64_t cutoff = 0;
  bool known = false;
};
IntentCutoff repairIntentCompletionCutoff(const Intent& intent);

// Whether the intent is live at `now` for repairs: now positive, no access reason, a known
// cutoff that is unset or later than now, and storage awaiting upload, committed or active.
bool repairIntentLive(const Intent& intent, int64_t now);

// The 32-byte miner field of the typed change event: the id big-endian, then zeros.
Hash MinerField(uint32_t miner_id);

// The typed change event of a change the keeper makes on its own at the end of a block (an
// expired challenge, an expired or reopened task): no counterparty, both counts 0.
core::Status emitDutyChange(const Keeper& k, chain::Context& ctx, std::string_view operation,
                            std::string_view domain, const Amount& amount, const Hash& subject,
                            const Hash& intent_id, uint32_t miner_id);

}  // namespace zelk::storage::keeper
