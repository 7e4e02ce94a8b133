// The storage module's registered errors: codespace "storagev2", plain registration (gRPC code
// 2, "Unknown"). No other code is registered in the codespace. Callers compare by identity
// (Is), never by text; a wrapped error reads "detail: description".
#pragma once

#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr std::string_view kModuleCodespace = "storagev2";

struct ModuleErrors {
  chain::RegisteredError invalid_request;       // 1101 "invalid request"
  chain::RegisteredError intent_not_found;      // 1102 "intent not found"
  chain::RegisteredError invalid_intent_state;  // 1103 "intent is not in a valid state for this
                                                //       operation"
  chain::RegisteredError insufficient_funds;    // 1105 "insufficient funds"
  chain::RegisteredError solvency_mismatch;     // 1119 "storage module solvency mismatch"
};

// Registers the five errors into `registry`, in code order. A code already taken fails with the
// registry's error; the errors registered before it stay.
[[nodiscard]] core::Result<ModuleErrors> RegisterModuleErrors(chain::ErrorRegistry& registry);

}  // namespace zelk::storage
