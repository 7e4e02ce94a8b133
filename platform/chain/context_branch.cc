/*
 * Gives a copied context its own stores and events, and hands both to the parent in a single
 * Write.
 */
#include "platform/chain/context_branch.h"

#include "platform/core/check.h"

namespace zelk::chain {

ContextBranch::ContextBranch(const Context& parent)
    : stores_(parent.MultiStore()),
      parent_events_(&parent.EventManager()),
      ctx_(parent.WithMultiStore(stores_).WithEventManager(events_)) {}

void ContextBranch::Write() {
  ZELK_CHECK(!written_);
  written_ = true;
  parent_events_->Append(events_.Take());
  stores_.Write();
}

}  // namespace zelk::chain
