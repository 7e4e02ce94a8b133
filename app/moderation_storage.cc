/*
 * Translates between the moderation module's types and the storage keeper's bridge. Intents and
 * receipts are copied field by field into the smaller ostrel structs, so moderation never holds a
 * storage record, while the two writing calls are forwarded with only their arguments reordered.
 */
#include "app/moderation_storage.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/service/moderation/lifecycle_transitions.h"

namespace zelk::app {

ModerationStorage::ModerationStorage(const storage::keeper::Keeper& keeper)
    : bridge_(storage::keeper::NewModerationBridge(keeper)) {}

core::Result<std::pair<ostrel::StorageIntent, bool>> ModerationStorage::GetIntent(
    chain::Context& ctx, const ostrel::IntentId& id) {
  ASSIGN_OR_RETURN(auto got, bridge_.GetIntent(ctx, id));
  // An absent intent is an answer and not an error: an empty struct with false.
  if (!got.found) return std::pair<ostrel::StorageIntent, bool>{{}, false};
  const storage::Intent& in = got.value;
  ostrel::StorageIntent out;
  out.status = in.Status;
  out.storage_status = in.StorageStatus;
  out.access_reason = in.AccessReason;
  out.segment_count = in.SegmentCount;
  out.expires_at_unix = in.ExpiresAtUnix;
  return std::pair<ostrel::StorageIntent, bool>{out, true};
}

core::Status ModerationStorage::IterateIntentReceipts(
    chain::Context& ctx, const ostrel::IntentId& id,
    const std::function<bool(const ostrel::StorageReceipt&)>& visit) {
  return bridge_.IterateIntentReceipts(
      ctx,
      [&visit](const storage::Receipt& r) {
        // The visitor's bool goes back to the bridge as it is, so the bridge's own rule for it
        // decides whether the walk goes on.
        return visit(
            ostrel::StorageReceipt{r.MinerID, r.ShardHash, r.CommittedHeight, r.EvidenceHash});
      },
      id);
}

core::Status ModerationStorage::SetModerationAccessReason(chain::Context& ctx,
                                                          const ostrel::IntentId& id,
                                                          uint8_t reason, int64_t now) {
  // The bridge takes the intent id last, after the reason and the time.
  return bridge_.SetModerationAccessReason(ctx, reason, now, id);
}

core::Status ModerationStorage::DeleteIntentForGovernance(chain::Context& ctx,
                                                          const ostrel::IntentId& id, int64_t now) {
  return bridge_.DeleteIntentForGovernance(ctx, now, id);
}

}  // namespace zelk::app
