/*
 * Tells the chain framework's registries which multisig messages exist. One compile-time table
 * feeds both the amino accessor and the amino registration, so the two cannot disagree, while the
 * interface registration builds its request and response arrays on each call.
 */
#include "x/multisig/types/codec.h"

#include <array>

#include "platform/core/status_macros.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"

namespace zelk::multisig {
namespace {

using namespace ::zelk::multisig::v1;

// Legacy amino JSON puts this name into the document a signer signs, so changing an entry changes
// the signed bytes of that message.
constexpr std::array<chain::AminoName, 5> kAmino = {{
    {MsgCreateWallet::kFullName, "ostrel/multisig/CreateWallet"},
    {MsgPropose::kFullName, "ostrel/multisig/Propose"},
    {MsgApprove::kFullName, "ostrel/multisig/Approve"},
    {MsgExecute::kFullName, "ostrel/multisig/Execute"},
    {MsgCancel::kFullName, "ostrel/multisig/Cancel"},
}};

}  // namespace

std::span<const chain::AminoName> AminoNames() { return kAmino; }

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino) {
  return chain::RegisterAminoNames(amino, kAmino);
}

core::Status RegisterInterfaces(chain::InterfaceRegistry& registry) {
  const std::array<chain::Implementation, 5> msgs = {
      chain::ImplementationOf<MsgCreateWallet>(), chain::ImplementationOf<MsgPropose>(),
      chain::ImplementationOf<MsgApprove>(),      chain::ImplementationOf<MsgExecute>(),
      chain::ImplementationOf<MsgCancel>(),
  };
  const std::array<chain::Implementation, 5> responses = {
      chain::ImplementationOf<MsgCreateWalletResponse>(),
      chain::ImplementationOf<MsgProposeResponse>(),
      chain::ImplementationOf<MsgApproveResponse>(),
      chain::ImplementationOf<MsgExecuteResponse>(),
      chain::ImplementationOf<MsgCancelResponse>(),
  };
  // A failure here returns before the responses are offered; a failure in the second call does not
  // undo the first.
  RETURN_IF_ERROR(registry.RegisterImplementations(chain::kMsgInterface, msgs));
  return registry.RegisterImplementations(chain::kMsgResponseInterface, responses);
}

}  // namespace zelk::multisig
