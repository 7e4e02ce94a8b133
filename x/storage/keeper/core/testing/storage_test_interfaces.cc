/*
 * Prepares a registry for storage tests in three steps, module start-up, pause error, then storage
 * types, and stops at the first that fails, returning its error.
 */
#include "x/storage/keeper/core/testing/storage_test_interfaces.h"

#include "platform/core/status_macros.h"
#include "x/storage/types/module/module_codec.h"
#include "x/storage/types/module/module_init.h"

namespace zelk::storage::keeper::testing {

core::Status RegisterStorageTestInterfaces(chain::Registries& registries) {
  RETURN_IF_ERROR(InitStorageModule());
  RETURN_IF_ERROR(registries.Errors().Register("txblacklist", 1205, "write surface is paused"));
  return storage::RegisterInterfaces(registries.Interfaces());
}

}  // namespace zelk::storage::keeper::testing
