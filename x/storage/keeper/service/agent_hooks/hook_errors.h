// The storage module's registered errors as the agent key hooks give them: a detail, ": " and
// the registered text, recognised by codespace "storagev2" and code.
//   1101 "invalid request"
//   1102 "intent not found"
//   1103 "intent is not in a valid state for this operation"
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage::keeper {

inline constexpr core::ErrorKind kErrHookInvalidRequest{"storagev2", 1101};
inline constexpr core::ErrorKind kErrHookIntentNotFound{"storagev2", 1102};
inline constexpr core::ErrorKind kErrHookInvalidIntentState{"storagev2", 1103};

core::Error HookInvalidRequest(std::string_view detail);
core::Error HookIntentNotFound(std::string_view detail);
core::Error HookInvalidIntentState(std::string_view detail);

}  // namespace zelk::storage::keeper
