/*
 * Describes the agent key module to the chain framework as one constant spec, which the
 * constructor hands to KeeperModule with a keeper built from the caller's services.
 */
#include "x/agentkey/module/agent_key_module.h"

#include "platform/core/status_macros.h"
#include "x/agentkey/types/codec.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/genesis.h"
#include "x/agentkey/types/module_init.h"
#include "x/agentkey/types/params.h"

namespace zelk::agentkey {

namespace {

// Both calls are needed: the state's own check does not look at Params. Bad parameters are
// reported first, even when the keys are bad too.
core::Status ValidateGenesisState(const v1::GenesisState& state) {
  RETURN_IF_ERROR(Validate(state.Params));
  return Validate(state);
}

const AgentKeyModule::Spec kSpec{
    .name = kModuleName,
    .registrations = {InitAgentKeyModule, RegisterErrors, RegisterInterfaces,
                      RegisterLegacyAminoCodec},
    .schema = {"zelk/agentkey/v1/agentkey.proto", v1::AgentkeyProtoFileDescriptor},
    .services = {v1::Msg_ServiceDesc, v1::Query_ServiceDesc},
    .genesis = {DefaultGenesisState, ValidateGenesisState,
                "failed to unmarshal agentkey genesis state"}};

}  // namespace

AgentKeyModule::AgentKeyModule(KeeperServices services)
    : KeeperModule(kSpec, Keeper(std::move(services))) {}

}  // namespace zelk::agentkey
