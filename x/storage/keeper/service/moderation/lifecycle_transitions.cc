/*
 * Supplies the moderation bridge with the deal lifecycle's functions as callbacks, and builds a
 * bridge from them. The callbacks and the bridge each hold their own copy of the keeper, whose
 * pointers lead to the same state. The context arrives with each call, so a callback given a
 * branch's context works on that branch.
 */
#include "x/storage/keeper/service/moderation/lifecycle_transitions.h"

#include "platform/core/status_of.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"
#include "x/storage/keeper/upload/finalize/session_slot.h"

namespace zelk::storage::keeper {

GovernanceTransitions LifecycleGovernanceTransitions(const Keeper& k) {
  GovernanceTransitions t;
  // Here and below k is captured by value, because the callbacks outlive this function and the
  // reference it was given.
  t.hold_deal = [k](chain::Context& ctx, const Hash& id, uint8_t reason, int64_t now) {
    return core::StatusOf(SetGovernanceAccessReason(k, ctx, id, reason, now));
  };
  t.release_deal = [k](chain::Context& ctx, const Hash& id, int64_t now) {
    return core::StatusOf(ClearGovernanceReason(k, ctx, id, now));
  };
  t.terminate = [k](chain::Context& ctx, const Hash& id, int64_t now) {
    return core::StatusOf(TerminateStorage(k, ctx, id, now));
  };
  t.settle_session_slot = [k](chain::Context& ctx, int64_t now, const Hash& id,
                              const Intent& intent) {
    return settleSessionIntent(k, ctx, now, id, intent);
  };
  t.release_tranches = [k](chain::Context& ctx, const Hash& id) {
    return dealReleaseTranches(k, ctx, id);
  };
  t.delete_release_state = [k](chain::Context& ctx, const Hash& id, uint32_t count) {
    return deleteDealReleaseState(k, ctx, id, count);
  };
  return t;
}

ModerationBridge NewModerationBridge(const Keeper& k) {
  // Every transition is set, so the bridge cannot be refused.
  return *ModerationBridge::New(k, LifecycleGovernanceTransitions(k));
}

}  // namespace zelk::storage::keeper
