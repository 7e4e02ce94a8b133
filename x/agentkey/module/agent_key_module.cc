#include "x/agentkey/module/agent_key_module.h"

#include "platform/core/status_macros.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/codec.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/module_init.h"

namespace zelk::agentkey {

core::Status AgentKeyModule::RegisterInterfaces(chain::Registries& registries) {
  RETURN_IF_ERROR(InitAgentKeyModule());
  RETURN_IF_ERROR(RegisterErrors(registries.Errors()));
  RETURN_IF_ERROR(agentkey::RegisterInterfaces(registries.Interfaces()));
  RETURN_IF_ERROR(RegisterLegacyAminoCodec(registries.Amino()));
  return registries.Types().RegisterFile("zelk/agentkey/v1/agentkey.proto",
                                         v1::AgentkeyProtoFileDescriptor());
}

}  // namespace zelk::agentkey
