// A branch of a context, for an operation that must leave nothing behind when it fails:
//
//   auto branch = ctx.Branch();
//   RETURN_IF_ERROR(Step1(branch->Ctx()));
//   RETURN_IF_ERROR(Step2(branch->Ctx()));
//   branch->Write();  // the last step, on success only
//
// The branch context has its own branched multistore (each module store branched at its first
// use) and its own event manager, and shares the caller's gas meter, logger and block. Write()
// appends the branch's events, in their order, after the caller's (including those the caller
// emitted after the branch was opened), then flushes the branched stores into the caller's. A
// branch destroyed without Write() leaves the caller's stores and events exactly as they were.
// Branches nest: a branch of a branch writes into its parent branch only, which must itself be
// written for anything to reach the block.
//
// Not copyable or movable: the branch context refers to the branch's own parts. The caller's
// stores and event manager must outlive the branch; walks opened through the branch context
// must be closed before Write().
#pragma once

#include "platform/chain/context.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/store/branch_multi_store.h"

namespace zelk::chain {

class ContextBranch {
 public:
  explicit ContextBranch(const Context& parent);
  ContextBranch(const ContextBranch&) = delete;
  ContextBranch& operator=(const ContextBranch&) = delete;

  Context& Ctx() { return ctx_; }
  const Context& Ctx() const { return ctx_; }

  // Once, as the operation's last step. The branch is spent afterwards: a second Write() is a
  // bug (checked).
  void Write();

 private:
  BranchMultiStore stores_;
  EventManager events_;
  EventManager* parent_events_;
  Context ctx_;
  bool written_ = false;
};

}  // namespace zelk::chain
