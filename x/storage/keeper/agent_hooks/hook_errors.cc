/*
 * Builds the hook errors from a caller's detail, which comes first in the two texts composed here,
 * ahead of a fixed ending.
 */
#include "x/storage/keeper/agent_hooks/hook_errors.h"

#include <string>

#include "x/storage/keeper/economics/economics_errors.h"

namespace zelk::storage::keeper {

core::Error HookInvalidRequest(std::string_view detail) { return InvalidRequestError(detail); }

// The detail "hook 7" gives "hook 7: intent not found".
core::Error HookIntentNotFound(std::string_view detail) {
  return core::Error::OfKind(kErrHookIntentNotFound, std::string(detail) + ": intent not found");
}

core::Error HookInvalidIntentState(std::string_view detail) {
  return core::Error::OfKind(
      kErrHookInvalidIntentState,
      std::string(detail) + ": intent is not in a valid state for this operation");
}

}  // namespace zelk::storage::keeper
