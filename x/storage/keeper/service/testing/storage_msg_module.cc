/*
 * Wires the test storage module into a chain: test interfaces go to the registries and the member
 * server to the message router, while the query router stays unused.
 */
#include "x/storage/keeper/service/testing/storage_msg_module.h"

#include "x/storage/keeper/core/testing/storage_test_interfaces.h"

namespace zelk::storage::keeper::testing {

core::Status StorageMsgModule::RegisterInterfaces(chain::Registries& registries) {
  return RegisterStorageTestInterfaces(registries);
}

core::Status StorageMsgModule::RegisterServices(chain::MsgServiceRouter& msgs,
                                                chain::GrpcQueryRouter&) {
  return RegisterStorageMsgServer(msgs, server_);
}

}  // namespace zelk::storage::keeper::testing
