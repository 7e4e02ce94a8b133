// Running one step on a branch of a context: RunInBranch writes the branch into the context
// when the step succeeds and drops it when the step fails; DropBranch always drops it (for
// steps that must not change state, such as queries).
#pragma once

#include <utility>

#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/core/error.h"

namespace zelk::chain {

template <typename T, typename Step>
core::Result<T> RunInBranch(const Context& ctx, Step&& step) {
  auto branch = ctx.Branch();
  core::Result<T> result = std::forward<Step>(step)(branch->Ctx());
  if (result) branch->Write();
  return result;
}

template <typename T, typename Step>
core::Result<T> DropBranch(const Context& ctx, Step&& step) {
  auto branch = ctx.Branch();
  return std::forward<Step>(step)(branch->Ctx());
}

}  // namespace zelk::chain
