// The deal lifecycle's own transitions as the moderation bridge takes them: holds and their
// release on a finalised deal, termination, the session slot and the deal's release state.
#pragma once

#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/service/moderation/moderation_bridge.h"

namespace zelk::storage::keeper {

GovernanceTransitions LifecycleGovernanceTransitions(const Keeper& k);

// The bridge over the lifecycle's transitions.
ModerationBridge NewModerationBridge(const Keeper& k);

}  // namespace zelk::storage::keeper
