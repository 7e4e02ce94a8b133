/*
 * Builds the keeper's errors; FailCode and FailWith wrap a registered module code as
 * std::unexpected, so a handler can return the result as it stands from a function yielding
 * core::Result or core::Status.
 */
#include "x/agentkey/keeper/module_errors.h"

#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {

core::Error IntentNotFoundError() {
  return core::Error::OfKind(kErrIntentNotFound, "intent not found");
}

std::unexpected<core::Error> FailCode(uint32_t code) { return core::Fail(AgentKeyError(code)); }

std::unexpected<core::Error> FailWith(uint32_t code, std::string_view detail) {
  return core::Fail(WrapAgentKeyError(code, detail));
}

// The cause contributes its text alone; its own kind is not carried over.
std::unexpected<core::Error> FailInvalid(std::string_view what, const core::Error& cause) {
  return FailWith(kErrInvalidRequest, std::string(what) + ": " + cause.Text());
}

}  // namespace zelk::agentkey
