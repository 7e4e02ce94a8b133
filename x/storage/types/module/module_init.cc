#include "x/storage/types/module/module_init.h"

#include <optional>

#include "platform/core/status_macros.h"
#include "proto/zelk/storage/events.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/types/module/module_codec.h"
#include "x/storage/types/params/params_amounts.h"
#include "x/storage/types/rules/typed_data.h"

namespace zelk::storage {
namespace {

std::optional<ModuleErrors> g_errors;

chain::LegacyAmino& Amino() {
  static chain::LegacyAmino amino;
  return amino;
}

// The start-up sequence. The constants first, in this order: the EIP-712 hashes, the registered
// errors, the (empty, static) amino codec and the amounts; then the schema registrations, with
// the amino step between the genesis file and the query file. The registry keeps a file without
// looking at its imports, so the files need not come in import order.
core::Status RunStartUp() {
  // The first domain separator computes the EIP-712 type hashes once.
  (void)domainSeparator(0, Address{});
  ASSIGN_OR_RETURN(ModuleErrors errors, RegisterModuleErrors(chain::GlobalErrorRegistry()));
  g_errors.emplace(errors);
  (void)Amino();
  // Constant amounts, made once and only read afterwards.
  (void)OneOst();
  (void)PerBlockEmissionCap();
  (void)RecoveryFeeAdvanceDefault();
  (void)CreateIntentFeePerGibDefault();
  (void)MinCancellationFeeDefault();
  (void)MinerDrainFeePerGibDefault();
  (void)MinerDrainMinTaskFeeDefault();
  (void)MaxBaseFeePerBytePerDay();
  RETURN_IF_ERROR(RegisterEventsProtoFile());
  RETURN_IF_ERROR(RegisterGenesisProtoFile());
  RETURN_IF_ERROR(RegisterLegacyAminoCodec(Amino()));
  Amino().Seal();
  RETURN_IF_ERROR(RegisterQueryProtoFile());
  RETURN_IF_ERROR(RegisterStorageProtoFile());
  RETURN_IF_ERROR(RegisterTxProtoFile());
  return {};
}

}  // namespace

core::Status InitStorageModule() {
  static const core::Status result = RunStartUp();
  return result;
}

const ModuleErrors& StorageModuleErrors() { return *g_errors; }

const chain::LegacyAmino& StorageModuleAmino() { return Amino(); }

}  // namespace zelk::storage
