/*
 * Brings the retrieval types into registries at two levels. One pass fills the process-wide
 * registries and happens once, with its result kept in a function-local static; the other fills an
 * application's registries and runs on every call. The application pass calls the process pass
 * first and stops if that one failed.
 */
#include "x/retrieval/types/module_init.h"

#include "platform/chain/registries.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/retrieval/v1/genesis.zpb.h"
#include "proto/zelk/retrieval/v1/node.zpb.h"
#include "proto/zelk/retrieval/v1/params.zpb.h"
#include "proto/zelk/retrieval/v1/probe.zpb.h"
#include "proto/zelk/retrieval/v1/query.zpb.h"
#include "proto/zelk/retrieval/v1/tx.zpb.h"
#include "x/retrieval/types/errors.h"

namespace zelk::retrieval {
namespace {

core::Status RunStartUp() {
  RETURN_IF_ERROR(RegisterErrors(chain::GlobalErrorRegistry()));
  RETURN_IF_ERROR(v1::RegisterGenesisProtoFile());
  RETURN_IF_ERROR(v1::RegisterNodeProtoFile());
  RETURN_IF_ERROR(v1::RegisterParamsProtoFile());
  RETURN_IF_ERROR(v1::RegisterProbeProtoFile());
  RETURN_IF_ERROR(v1::RegisterQueryProtoFile());
  return v1::RegisterTxProtoFile();
}

}  // namespace

core::Status InitRetrievalModule() {
  // A failure is kept as well: a second call returns the same error without trying again.
  static const core::Status result = RunStartUp();
  return result;
}

const std::array<SchemaFile, 6>& SchemaFiles() {
  static const std::array<SchemaFile, 6> files = {{
      {"zelk/retrieval/v1/genesis.proto", &v1::GenesisProtoFileDescriptor},
      {"zelk/retrieval/v1/node.proto", &v1::NodeProtoFileDescriptor},
      {"zelk/retrieval/v1/params.proto", &v1::ParamsProtoFileDescriptor},
      {"zelk/retrieval/v1/probe.proto", &v1::ProbeProtoFileDescriptor},
      {"zelk/retrieval/v1/query.proto", &v1::QueryProtoFileDescriptor},
      {"zelk/retrieval/v1/tx.proto", &v1::TxProtoFileDescriptor},
  }};
  return files;
}

core::Status RetrievalTypesModule::RegisterInterfaces(chain::Registries& registries) {
  RETURN_IF_ERROR(InitRetrievalModule());
  // This registry must be separate from the global one, whose codes the start-up has already
  // taken; RegisterErrors fails on a taken code.
  RETURN_IF_ERROR(RegisterErrors(registries.Errors()));
  for (const SchemaFile& f : SchemaFiles()) {
    RETURN_IF_ERROR(registries.Types().RegisterFile(f.path, f.descriptor()));
  }
  return {};
}

}  // namespace zelk::retrieval
