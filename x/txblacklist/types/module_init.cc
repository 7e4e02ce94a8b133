/*
 * Registers the module's errors and schema files at two levels: once per process in the global
 * registries, then in each set of registries passed in. The second step runs the first by itself,
 * so callers need no order of their own.
 */
#include "x/txblacklist/types/module_init.h"

#include "platform/chain/registries.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/txblacklist/v1/genesis.zpb.h"
#include "proto/zelk/txblacklist/v1/params.zpb.h"
#include "proto/zelk/txblacklist/v1/query.zpb.h"
#include "proto/zelk/txblacklist/v1/surface_pause.zpb.h"
#include "proto/zelk/txblacklist/v1/tx.zpb.h"
#include "x/txblacklist/types/errors.h"

namespace zelk::txblacklist {
namespace {

core::Status RunStartUp() {
  RETURN_IF_ERROR(RegisterErrors(chain::GlobalErrorRegistry()));
  RETURN_IF_ERROR(v1::RegisterGenesisProtoFile());
  RETURN_IF_ERROR(v1::RegisterParamsProtoFile());
  RETURN_IF_ERROR(v1::RegisterQueryProtoFile());
  RETURN_IF_ERROR(v1::RegisterSurfacePauseProtoFile());
  return v1::RegisterTxProtoFile();
}

}  // namespace

core::Status InitTxBlacklistModule() {
  // Runs once, and its outcome is kept: a failure is returned again on later calls, not retried.
  // Repeating the run would fail anyway, as the error codes would already be taken.
  static const core::Status result = RunStartUp();
  return result;
}

const std::array<SchemaFile, 5>& SchemaFiles() {
  static const std::array<SchemaFile, 5> files = {{
      {"zelk/txblacklist/v1/genesis.proto", &v1::GenesisProtoFileDescriptor},
      {"zelk/txblacklist/v1/params.proto", &v1::ParamsProtoFileDescriptor},
      {"zelk/txblacklist/v1/query.proto", &v1::QueryProtoFileDescriptor},
      {"zelk/txblacklist/v1/surface_pause.proto", &v1::SurfacePauseProtoFileDescriptor},
      {"zelk/txblacklist/v1/tx.proto", &v1::TxProtoFileDescriptor},
  }};
  return files;
}

core::Status TxBlacklistTypesModule::RegisterInterfaces(chain::Registries& registries) {
  RETURN_IF_ERROR(InitTxBlacklistModule());
  RETURN_IF_ERROR(RegisterErrors(registries.Errors()));
  for (const SchemaFile& f : SchemaFiles()) {
    // The table holds functions, so a descriptor is fetched only here, after start-up has
    // succeeded. The first failure ends the loop and leaves earlier files registered.
    RETURN_IF_ERROR(registries.Types().RegisterFile(f.path, f.descriptor()));
  }
  return {};
}

}  // namespace zelk::txblacklist
