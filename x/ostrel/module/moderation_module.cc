#include "x/ostrel/module/moderation_module.h"

#include "platform/chain/block_entry.h"
#include "platform/chain/context.h"
#include "platform/chain/genesis_json.h"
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

std::string_view ModerationModule::Name() const { return kModuleName; }

core::Status ModerationModule::RegisterInterfaces(chain::Registries& registries) {
  RETURN_IF_ERROR(InitModerationModule());
  RETURN_IF_ERROR(RegisterErrors(registries.Errors()));
  RETURN_IF_ERROR(ostrel::RegisterInterfaces(registries.Interfaces()));
  RETURN_IF_ERROR(RegisterLegacyAminoCodec(registries.Amino()));
  return registries.Types().RegisterFile("zelk/moderation/v1/ostrel.proto",
                                         v1::OstrelProtoFileDescriptor());
}

core::Status ModerationModule::RegisterServices(chain::MsgServiceRouter& msgs,
                                                chain::GrpcQueryRouter& queries) {
  msg_server_ = std::make_unique<MsgServer>(keeper_);
  query_server_ = std::make_unique<QueryServer>(keeper_);
  RETURN_IF_ERROR(msgs.Register(v1::Msg_ServiceDesc(), msg_server_.get()));
  return queries.Register(v1::Query_ServiceDesc(), query_server_.get());
}

core::Status ModerationModule::SetStorageKeeper(StorageKeeper* storage) {
  if (msg_server_ || query_server_) {
    return core::Fail("moderation: the storage keeper must be set before Start");
  }
  KeeperServices services = keeper_.Services();
  services.storage = storage;
  keeper_ = Keeper(std::move(services));
  return {};
}

std::optional<proto::Json> ModerationModule::DefaultGenesis() const {
  return chain::GenesisToJson(DefaultGenesisState());
}

core::Status ModerationModule::ValidateGenesis(const proto::Json& json) const {
  v1::GenesisState state;
  if (auto s = chain::GenesisFromJson(json, state); !s) {
    return core::Fail(core::Error::Wrap("failed to unmarshal ostrel genesis state", s.error()));
  }
  return Validate(state.Params);
}

core::Status ModerationModule::InitGenesis(chain::Context& ctx, const proto::Json& json) {
  v1::GenesisState state;
  RETURN_IF_ERROR(chain::GenesisFromJson(json, state));
  return keeper_.InitGenesis(ctx, state);
}

core::Result<proto::Json> ModerationModule::ExportGenesis(chain::Context& ctx) {
  ASSIGN_OR_RETURN(v1::GenesisState state, keeper_.ExportGenesis(ctx));
  return chain::GenesisToJson(state);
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
  return {};
}

}  // namespace zelk::ostrel
