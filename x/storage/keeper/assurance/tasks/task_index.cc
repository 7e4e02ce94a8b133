/*
 * Turns task ids and index rows into typed values and applies the time rule that decides whether
 * an intent can still be repaired. The index walk itself belongs to CollectDueRows; the code here
 * sets the row shape it must accept and unpacks each row it returns. repairIntentLive builds on
 * repairIntentCompletionCutoff, so a status without a known cutoff is never live.
 */
#include "x/storage/keeper/assurance/tasks/task_index.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/core/events/storage_changed.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<Hash> taskHash(const core::Bytes& task_id) {
  Hash id{};
  // The length is checked first because the copy below does not check bounds; a shorter or longer
  // id is refused, not padded or cut.
  if (task_id.size() != id.size()) {
    return core::Fail(Wrapf(ErrRepairTaskInvalid(), "task id must be 32 bytes"));
  }
  std::copy(task_id.begin(), task_id.end(), id.begin());
  return id;
}

core::Result<std::vector<TaskDeadlineEntry>> collectTaskEntries(const Keeper& k,
                                                                chain::Context& ctx,
                                                                const core::Bytes& prefix,
                                                                int64_t now, size_t limit,
                                                                const DueRowError& malformed) {
  DueIndex index;
  index.prefix = prefix;
  // The 42 bytes are the two-byte prefix, 8 bytes of time and the 32-byte task id.
  index.key_length = kTaskIndexKeyBytes;
  index.check_time = true;
  index.marker_value = true;
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(std::vector<DueRow> rows, CollectDueRows(st, index, now, limit, malformed));
  std::vector<TaskDeadlineEntry> out;
  out.reserve(rows.size());
  for (DueRow& row : rows) {
    TaskDeadlineEntry e;
    e.deadline = row.time;
    // The id is copied out through this view before row.key is moved from, as the view may refer
    // to the key's bytes.
    core::ByteView rest = row.Rest();
    std::copy(rest.begin(), rest.end(), e.taskID.begin());
    e.key = std::move(row.key);
    out.push_back(std::move(e));
  }
  return out;
}

IntentCutoff repairIntentCompletionCutoff(const Intent& intent) {
  switch (intent.Status) {
    case kIntentStatusPending:
    case kIntentStatusCommitting:
    case kIntentStatusUploaded:
      return {intent.DeadlineUnix, true};
    case kIntentStatusFinalized:
      return {intent.ExpiresAtUnix, true};
    default:
      return {};
  }
}

bool repairIntentLive(const Intent& intent, int64_t now) {
  if (now <= 0 || intent.AccessReason != 0) return false;
  const IntentCutoff c = repairIntentCompletionCutoff(intent);
  if (!c.known) return false;
  // A cutoff of 0 sets no time limit. Otherwise the cutoff second itself is already too late: with
  // cutoff 100, now 99 is live and now 100 is not.
  if (c.cutoff > 0 && c.cutoff <= now) return false;
  return intent.StorageStatus == kStorageStatusAwaitingUpload ||
         intent.StorageStatus == kStorageStatusCommitted ||
         intent.StorageStatus == kStorageStatusActive;
}

Hash MinerField(uint32_t miner_id) {
  Hash h{};
  // The shifts run 24, 16, 8, 0, so id 0x01020304 gives bytes 01 02 03 04 followed by 28 zeros.
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(miner_id >> (24 - 8 * i));
  return h;
}

core::Status emitDutyChange(const Keeper& k, chain::Context& ctx, std::string_view operation,
                            std::string_view domain, const Amount& amount, const Hash& subject,
                            const Hash& intent_id, uint32_t miner_id) {
  StorageChangedFacts facts;
  facts.operation = operation;
  // An amount that is not set is reported as 0.
  facts.amount = amount ? *amount : core::BigInt(0);
  facts.domain = domain;
  facts.subject_id = subject;
  facts.intent_id = intent_id;
  facts.miner_id = MinerField(miner_id);
  return emitStorageChanged(k, ctx, facts);
}

}  // namespace zelk::storage::keeper
