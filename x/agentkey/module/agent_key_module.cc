#include "x/agentkey/module/agent_key_module.h"

#include "platform/chain/genesis_json.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/codec.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/genesis.h"
#include "x/agentkey/types/module_init.h"
#include "x/agentkey/types/params.h"

namespace zelk::agentkey {

core::Status AgentKeyModule::RegisterInterfaces(chain::Registries& registries) {
  RETURN_IF_ERROR(InitAgentKeyModule());
  RETURN_IF_ERROR(RegisterErrors(registries.Errors()));
  RETURN_IF_ERROR(agentkey::RegisterInterfaces(registries.Interfaces()));
  RETURN_IF_ERROR(RegisterLegacyAminoCodec(registries.Amino()));
  return registries.Types().RegisterFile("zelk/agentkey/v1/agentkey.proto",
                                         v1::AgentkeyProtoFileDescriptor());
}

core::Status AgentKeyModule::RegisterServices(chain::MsgServiceRouter& msgs,
                                              chain::GrpcQueryRouter& queries) {
  keeper_.SetRouter(&msgs);
  msg_server_ = std::make_unique<MsgServer>(keeper_);
  query_server_ = std::make_unique<QueryServer>(keeper_);
  RETURN_IF_ERROR(msgs.Register(v1::Msg_ServiceDesc(), msg_server_.get()));
  return queries.Register(v1::Query_ServiceDesc(), query_server_.get());
}

std::optional<proto::Json> AgentKeyModule::DefaultGenesis() const {
  return chain::GenesisToJson(DefaultGenesisState());
}

core::Status AgentKeyModule::ValidateGenesis(const proto::Json& json) const {
  v1::GenesisState state;
  if (auto s = chain::GenesisFromJson(json, state); !s) {
    return core::Fail(core::Error::Wrap("failed to unmarshal agentkey genesis state", s.error()));
  }
  RETURN_IF_ERROR(Validate(state.Params));
  return Validate(state);
}

core::Status AgentKeyModule::InitGenesis(chain::Context& ctx, const proto::Json& json) {
  v1::GenesisState state;
  RETURN_IF_ERROR(chain::GenesisFromJson(json, state));
  return keeper_.InitGenesis(ctx, state);
}

core::Result<proto::Json> AgentKeyModule::ExportGenesis(chain::Context& ctx) {
  ASSIGN_OR_RETURN(v1::GenesisState state, keeper_.ExportGenesis(ctx));
  return chain::GenesisToJson(state);
}

}  // namespace zelk::agentkey
