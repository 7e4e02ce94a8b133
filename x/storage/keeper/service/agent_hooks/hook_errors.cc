/*
 * Builds the agent key hooks' errors by pairing a caller's detail with the fixed text of one
 * registered kind.
 */
#include "x/storage/keeper/service/agent_hooks/hook_errors.h"

#include <string>

namespace zelk::storage::keeper {

namespace {

// The detail goes first: "not a session ID" with the first kind reads "not a session ID: invalid
// request".
core::Error Registered(core::ErrorKind kind, std::string_view detail, std::string_view text) {
  return core::Error::OfKind(kind, std::string(detail) + ": " + std::string(text));
}

}  // namespace

core::Error HookInvalidRequest(std::string_view detail) {
  return Registered(kErrHookInvalidRequest, detail, "invalid request");
}

core::Error HookIntentNotFound(std::string_view detail) {
  return Registered(kErrHookIntentNotFound, detail, "intent not found");
}

core::Error HookInvalidIntentState(std::string_view detail) {
  return Registered(kErrHookInvalidIntentState, detail,
                    "intent is not in a valid state for this operation");
}

}  // namespace zelk::storage::keeper
