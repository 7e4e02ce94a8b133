// Errors of other modules that the keeper raises or recognises.
#pragma once

#include "platform/core/error.h"
#include "x/txblacklist/types/errors.h"

namespace zelk::agentkey {

// The transaction blacklist's "write surface is paused" (codespace "txblacklist", 1205).
using txblacklist::kErrSurfacePaused;
using txblacklist::SurfacePausedError;

// The storage module's "intent not found" (codespace "storagev2", 1102).
inline constexpr core::ErrorKind kErrIntentNotFound{"storagev2", 1102};
core::Error IntentNotFoundError();

// Shorthands for the module's own registered errors: the bare error and "detail: text".
std::unexpected<core::Error> FailCode(uint32_t code);
std::unexpected<core::Error> FailWith(uint32_t code, std::string_view detail);
// 1201 behind "what: cause's text".
std::unexpected<core::Error> FailInvalid(std::string_view what, const core::Error& cause);

}  // namespace zelk::agentkey
