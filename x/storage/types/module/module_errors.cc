/*
 * Registers the module's errors one after another and returns their handles together, which
 * happens only when each registration succeeded.
 */
#include "x/storage/types/module/module_errors.h"

#include "platform/core/status_macros.h"

namespace zelk::storage {

core::Result<ModuleErrors> RegisterModuleErrors(chain::ErrorRegistry& registry) {
  ASSIGN_OR_RETURN(auto invalid_request,
                   registry.Register(kModuleCodespace, 1101, "invalid request"));
  ASSIGN_OR_RETURN(auto intent_not_found,
                   registry.Register(kModuleCodespace, 1102, "intent not found"));
  ASSIGN_OR_RETURN(auto invalid_intent_state,
                   registry.Register(kModuleCodespace, 1103,
                                     "intent is not in a valid state for this operation"));
  ASSIGN_OR_RETURN(auto insufficient_funds,
                   registry.Register(kModuleCodespace, 1105, "insufficient funds"));
  ASSIGN_OR_RETURN(auto solvency_mismatch,
                   registry.Register(kModuleCodespace, 1119, "storage module solvency mismatch"));
  // The values are matched to the fields by position. All fields have the same type, so swapping
  // two would still compile and give callers the wrong error.
  return ModuleErrors{invalid_request, intent_not_found, invalid_intent_state, insufficient_funds,
                      solvency_mismatch};
}

}  // namespace zelk::storage
