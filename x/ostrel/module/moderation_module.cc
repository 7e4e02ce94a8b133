/*
 * Plugs the moderation keeper into the chain framework. A static spec hands the base class the
 * registrations, schema, services and genesis functions, and the constructor builds the keeper
 * from the services it is given. SetStorageKeeper can replace the storage bridge only until the
 * services are made. BeginBlock then drives the keeper's upkeep and expiry work at the start of a
 * block.
 */
#include "x/ostrel/module/moderation_module.h"

#include "platform/chain/block_entry.h"
#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "x/ostrel/types/codec.h"
#include "x/ostrel/types/errors.h"
#include "x/ostrel/types/module_init.h"
#include "x/ostrel/types/names.h"
#include "x/ostrel/types/params.h"

namespace zelk::ostrel {

v1::GenesisState DefaultGenesisState() {
  v1::GenesisState state;
  state.Params = DefaultParams();
  return state;
}

namespace {

core::Status ValidateGenesisState(const v1::GenesisState& state) { return Validate(state.Params); }

const ModerationModule::Spec kSpec{
    .name = kModuleName,
    .registrations = {InitModerationModule, RegisterErrors, RegisterInterfaces,
                      RegisterLegacyAminoCodec},
    .schema = {"zelk/moderation/v1/ostrel.proto", v1::OstrelProtoFileDescriptor},
    .services = {v1::Msg_ServiceDesc, v1::Query_ServiceDesc},
    .genesis = {DefaultGenesisState, ValidateGenesisState,
                "failed to unmarshal ostrel genesis state"}};

}  // namespace

ModerationModule::ModerationModule(KeeperServices services)
    : KeeperModule(kSpec, Keeper(std::move(services))) {}

core::Status ModerationModule::SetStorageKeeper(StorageKeeper* storage) {
  if (ServicesMade()) {
    return core::Fail("moderation: the storage keeper must be set before Start");
  }
  // The keeper is rebuilt from its own services with one pointer changed, so the bank, multisig,
  // authority and denom given at construction carry over.
  KeeperServices services = keeper_.Services();
  services.storage = storage;
  keeper_ = Keeper(std::move(services));
  return {};
}

core::Status ModerationModule::BeginBlock(chain::Context& ctx) {
  // The expiries walk the indexes, so they wait for the upkeep; otherwise each runs on its own
  // branch, and one's failure is named in the block without keeping the other from its work.
  RETURN_IF_ERROR(keeper_.EnsureModerationIndexes(ctx));
  // The counts are not used.
  (void)chain::RunBlockEntry(ctx, kBeginBlockStepFailedEvent, "ExpireFreezes",
                             [this](chain::Context& c) -> core::Status {
                               RETURN_IF_ERROR(keeper_.ExpireFreezes(c));
                               return {};
                             });
  (void)chain::RunBlockEntry(ctx, kBeginBlockStepFailedEvent, "ExpireReportPayloads",
                             [this](chain::Context& c) -> core::Status {
                               RETURN_IF_ERROR(keeper_.ExpireReportPayloads(c, c.BlockTime(), 0));
                               return {};
                             });
  // Reached even when an expiry step failed, because both results are discarded above; only the
  // index check makes this method return an error.
  return {};
}

}  // namespace zelk::ostrel
