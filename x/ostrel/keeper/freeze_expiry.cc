// The start-of-block end of due freezes.
//
// Each due freeze is ended on a branch of the block's state that is written only when every
// step of it succeeded: a failing step (the access reason, a refund, a write) leaves nothing
// behind, so the freeze stays active in its queue and the next block ends it from the start.
// Without the branch a refund paid before a failing write would be paid again at the retry.
#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/core/status_macros.h"
#include "x/ostrel/keeper/keeper.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/store_keys.h"

namespace zelk::ostrel {

std::optional<Keeper::ExpiryFailure> Keeper::expireOne(chain::Context& ctx,
                                                       const v1::ModerationRecord& record) const {
  auto found = storageIntent(ctx, record.IntentId);
  if (!found) return ExpiryFailure{"expire freeze: read intent", found.error()};
  const StorageIntent& in = found->first;
  const bool gone = !found->second || in.status == kIntentTerminated ||
                    in.storage_status == kStorageDeleted || in.storage_status == kStorageExpired;
  if (!gone && in.access_reason == kReasonFreeze) {
    auto reason = baselineWriteReason(record.PreAccessReason);
    if (!reason) return ExpiryFailure{"expire freeze: restore access reason", reason.error()};
    core::Status s = s_.storage->SetModerationAccessReason(
        ctx, *parseModerationIntentID(record.IntentId), *reason, ctx.BlockTime());
    if (!s) return ExpiryFailure{"expire freeze: restore access reason", s.error()};
  }
  Settled settled = settleReports(ctx, record.IntentId, false, true);
  if (!settled.status) return ExpiryFailure{"expire freeze: settle reports", settled.status.error()};
  v1::ModerationRecord closed = record;
  closed.Status = gone ? kRecordWithdrawn : kRecordExpired;
  core::Status s = DeleteBlacklistEntry(ctx, record.IntentId);
  if (s) s = SetRecord(ctx, closed);
  if (!s) return ExpiryFailure{"expire freeze: close record", s.error()};
  ctx.EventManager().Emit(chain::Event{std::string(gone ? kEventWithdraw : kEventExpire), {}}
                              .Add("record_id", closed.RecordId)
                              .Add("intent_id", closed.IntentId));
  return std::nullopt;
}

core::Result<int> Keeper::ExpireFreezes(chain::Context& ctx) const {
  const int64_t now = ctx.BlockTime();
  std::vector<core::Bytes> stale;
  std::vector<v1::ModerationRecord> due;
  auto st = store(ctx);
  {
    ASSIGN_OR_RETURN(auto it, st.PrefixAscending(SingleKey(kFreezeQueuePrefix)));
    for (; it->Valid() && due.size() < static_cast<size_t>(kFreezeExpiryBatch); it->Next()) {
      core::Bytes key(it->Key().begin(), it->Key().end());
      auto parts = SplitTimeKey(key);
      if (!parts) {
        stale.push_back(std::move(key));
        continue;
      }
      if (now < parts->time) break;
      ASSIGN_OR_RETURN(auto record, GetRecord(ctx, parts->text));
      if (!record || record->Action != kActionFreeze || record->Status != kRecordActive ||
          record->ExpiresAtUnix <= 0 || record->ExpiresAtUnix != parts->time) {
        stale.push_back(std::move(key));
        continue;
      }
      due.push_back(std::move(*record));
    }
    RETURN_IF_ERROR(it->Close());
  }
  for (const core::Bytes& key : stale) RETURN_IF_ERROR(st.Delete(key));
  for (const v1::ModerationRecord& record : due) {
    auto branch = ctx.Branch();
    if (auto failure = expireOne(branch->Ctx(), record)) {
      ctx.Logger().Error(failure->message,
                         {{"intent_id", record.IntentId}, {"err", failure->error.Text()}});
      continue;
    }
    branch->Write();
  }
  return static_cast<int>(due.size());
}

}  // namespace zelk::ostrel
