#include "x/multisig/module/multisig_module.h"

#include "platform/chain/context.h"
#include "platform/chain/genesis_json.h"
#include "platform/core/status_macros.h"
#include "x/multisig/types/codec.h"
#include "x/multisig/types/errors.h"
#include "x/multisig/types/module_init.h"
#include "x/multisig/types/names.h"
#include "x/multisig/types/rules.h"

namespace zelk::multisig {

std::string_view MultisigModule::Name() const { return kModuleName; }

std::vector<chain::StoreKey> MultisigModule::StoreKeys() const {
  return {chain::StoreKey(std::string(kStoreName))};
}

core::Status MultisigModule::RegisterInterfaces(chain::Registries& registries) {
  RETURN_IF_ERROR(InitMultisigModule());
  RETURN_IF_ERROR(RegisterErrors(registries.Errors()));
  RETURN_IF_ERROR(multisig::RegisterInterfaces(registries.Interfaces()));
  RETURN_IF_ERROR(RegisterLegacyAminoCodec(registries.Amino()));
  return registries.Types().RegisterFile("zelk/multisig/v1/multisig.proto",
                                         v1::MultisigProtoFileDescriptor());
}

core::Status MultisigModule::RegisterServices(chain::MsgServiceRouter& msgs,
                                              chain::GrpcQueryRouter& queries) {
  keeper_.SetRouter(&msgs);
  msg_server_ = std::make_unique<MsgServer>(keeper_);
  query_server_ = std::make_unique<QueryServer>(keeper_);
  RETURN_IF_ERROR(msgs.Register(v1::Msg_ServiceDesc(), msg_server_.get()));
  return queries.Register(v1::Query_ServiceDesc(), query_server_.get());
}

std::optional<proto::Json> MultisigModule::DefaultGenesis() const {
  return chain::GenesisToJson(DefaultGenesisState());
}

core::Status MultisigModule::ValidateGenesis(const proto::Json& json) const {
  v1::GenesisState state;
  if (auto s = chain::GenesisFromJson(json, state); !s) {
    return core::Fail(core::Error::Wrap("failed to unmarshal multisig genesis state", s.error()));
  }
  return Validate(state);
}

core::Status MultisigModule::InitGenesis(chain::Context& ctx, const proto::Json& json) {
  v1::GenesisState state;
  RETURN_IF_ERROR(chain::GenesisFromJson(json, state));
  return keeper_.InitGenesis(ctx, state);
}

core::Result<proto::Json> MultisigModule::ExportGenesis(chain::Context& ctx) {
  ASSIGN_OR_RETURN(v1::GenesisState state, keeper_.ExportGenesis(ctx));
  return chain::GenesisToJson(state);
}

core::Status MultisigModule::BeginBlock(chain::Context& ctx) {
  return keeper_.EnsureWalletIndexes(ctx);
}

}  // namespace zelk::multisig
