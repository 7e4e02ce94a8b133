// The storage keeper as the moderation module reaches it (ostrel::StorageKeeper), answered by
// the storage keeper's moderation bridge: the intent's fields moderation reads, the walk over
// its committed receipts, the moderation holds and the deletion by governance. The bridge's
// errors are passed up unchanged.
#pragma once

#include "x/ostrel/types/expected_keepers.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/service/moderation/moderation_bridge.h"

namespace zelk::app {

class ModerationStorage final : public ostrel::StorageKeeper {
 public:
  // The bridge over `keeper` (wired with its economics, for governance deletion) and the deal
  // lifecycle's own transitions. The keeper's services must outlive this object.
  explicit ModerationStorage(const storage::keeper::Keeper& keeper);

  // A stored intent that does not decode gives the decoder's error.
  core::Result<std::pair<ostrel::StorageIntent, bool>> GetIntent(
      chain::Context& ctx, const ostrel::IntentId& id) override;
  core::Status IterateIntentReceipts(
      chain::Context& ctx, const ostrel::IntentId& id,
      const std::function<bool(const ostrel::StorageReceipt&)>& visit) override;
  core::Status SetModerationAccessReason(chain::Context& ctx, const ostrel::IntentId& id,
                                         uint8_t reason, int64_t now) override;
  core::Status DeleteIntentForGovernance(chain::Context& ctx, const ostrel::IntentId& id,
                                         int64_t now) override;

 private:
  storage::keeper::ModerationBridge bridge_;
};

}  // namespace zelk::app
