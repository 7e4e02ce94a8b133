// The state tests and the intent read that the lifecycle operations share.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

// Pending, committing or uploaded: an intent not yet finalised nor closed.
inline bool UnfinalisedStatus(uint8_t status) {
  return status == kIntentStatusPending || status == kIntentStatusCommitting ||
         status == kIntentStatusUploaded;
}

// A governance hold: freeze, block or delete.
inline bool GovernanceReason(uint8_t reason) {
  return reason == kAccessReasonGovernanceFreeze || reason == kAccessReasonGovernanceBlock ||
         reason == kAccessReasonGovernanceDelete;
}

// The stored intent; "intent lifecycle transition is invalid" when there is none, the read's
// error unchanged.
core::Result<Intent> ReadLifecycleIntent(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id);

}  // namespace zelk::storage::keeper
