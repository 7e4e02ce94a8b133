/*
 * Fills an amino codec and an interface registry with the blacklist message types. The two
 * functions are independent of each other, and both return the registry's failure to the caller.
 */
#include "x/txblacklist/types/codec.h"

#include <array>

#include "platform/core/status_macros.h"
#include "proto/zelk/txblacklist/v1/tx.zpb.h"

namespace zelk::txblacklist {

using namespace v1;

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino) {
  return amino.RegisterConcrete(MsgUpdateParams::kFullName, "ostrel/txblacklist/UpdateParams");
}

core::Status RegisterInterfaces(chain::InterfaceRegistry& registry) {
  const std::array<chain::Implementation, 4> msgs = {
      chain::ImplementationOf<MsgUpdateTxBlacklist>(),
      chain::ImplementationOf<MsgSetChainPaused>(),
      chain::ImplementationOf<MsgSetSurfacePaused>(),
      chain::ImplementationOf<MsgUpdateParams>(),
  };
  const std::array<chain::Implementation, 4> responses = {
      chain::ImplementationOf<MsgUpdateTxBlacklistResponse>(),
      chain::ImplementationOf<MsgSetChainPausedResponse>(),
      chain::ImplementationOf<MsgSetSurfacePausedResponse>(),
      chain::ImplementationOf<MsgUpdateParamsResponse>(),
  };
  // Requests go in before responses, and a failure here returns at once, so the responses are then
  // not registered. A new message needs an entry in both arrays, whose sizes are fixed at 4.
  RETURN_IF_ERROR(registry.RegisterImplementations(chain::kMsgInterface, msgs));
  return registry.RegisterImplementations(chain::kMsgResponseInterface, responses);
}

}  // namespace zelk::txblacklist
