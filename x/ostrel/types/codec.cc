/*
 * Ties the moderation messages to the framework's two codecs. One table gives the transaction
 * messages their legacy amino names; it backs both the view from AminoNames and the registration
 * with the amino codec. The interface registry is fed from two separate lists, requests and
 * responses. Both registration functions stop at the first failure and undo nothing they
 * registered before it.
 */
#include "x/ostrel/types/codec.h"

#include <array>

#include "platform/core/status_macros.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"

namespace zelk::ostrel {
namespace {

using namespace moderation::v1;

// The stated size and the rows have to change together: an extra row does not compile, but a
// missing one would leave an entry with empty names at the end. An amino name cannot be derived
// from the message name, since MsgDepositReportStake goes by "ostrel/moderation/DepositStake",
// without "Report".
constexpr std::array<AminoName, 11> kAmino = {{
    {MsgFreeze::kFullName, "ostrel/moderation/Freeze"},
    {MsgBlock::kFullName, "ostrel/moderation/Block"},
    {MsgDeleteIntent::kFullName, "ostrel/moderation/DeleteIntent"},
    {MsgRestore::kFullName, "ostrel/moderation/Restore"},
    {MsgDepositReportStake::kFullName, "ostrel/moderation/DepositStake"},
    {MsgWithdrawReportStake::kFullName, "ostrel/moderation/WithdrawStake"},
    {MsgReport::kFullName, "ostrel/moderation/Report"},
    {MsgWithdrawReport::kFullName, "ostrel/moderation/WithdrawReport"},
    {MsgResolveReports::kFullName, "ostrel/moderation/ResolveReports"},
    {MsgUpdateOperators::kFullName, "ostrel/moderation/UpdateOperators"},
    {MsgUpdateParams::kFullName, "ostrel/moderation/UpdateParams"},
}};

}  // namespace

// The span points into an array with static storage, so it stays valid for the life of the
// process.
std::span<const AminoName> AminoNames() { return kAmino; }

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino) {
  for (const AminoName& n : kAmino) RETURN_IF_ERROR(amino.RegisterConcrete(n.full_name, n.amino_name));
  return {};
}

core::Status RegisterInterfaces(chain::InterfaceRegistry& registry) {
  // The service's requests include these nine; registering one type twice under the same
  // interface is allowed and changes nothing.
  const std::array<chain::Implementation, 11> msgs = {
      chain::ImplementationOf<MsgFreeze>(),
      chain::ImplementationOf<MsgBlock>(),
      chain::ImplementationOf<MsgDeleteIntent>(),
      chain::ImplementationOf<MsgRestore>(),
      chain::ImplementationOf<MsgReport>(),
      chain::ImplementationOf<MsgWithdrawReport>(),
      chain::ImplementationOf<MsgResolveReports>(),
      chain::ImplementationOf<MsgUpdateOperators>(),
      chain::ImplementationOf<MsgUpdateParams>(),
      chain::ImplementationOf<MsgDepositReportStake>(),
      chain::ImplementationOf<MsgWithdrawReportStake>(),
  };
  // A new message needs an entry in both lists. Their orders differ, with the stake responses
  // following Restore here, which does no harm because nothing in this function pairs them by
  // position.
  const std::array<chain::Implementation, 11> responses = {
      chain::ImplementationOf<MsgFreezeResponse>(),
      chain::ImplementationOf<MsgBlockResponse>(),
      chain::ImplementationOf<MsgDeleteIntentResponse>(),
      chain::ImplementationOf<MsgRestoreResponse>(),
      chain::ImplementationOf<MsgDepositReportStakeResponse>(),
      chain::ImplementationOf<MsgWithdrawReportStakeResponse>(),
      chain::ImplementationOf<MsgReportResponse>(),
      chain::ImplementationOf<MsgWithdrawReportResponse>(),
      chain::ImplementationOf<MsgResolveReportsResponse>(),
      chain::ImplementationOf<MsgUpdateOperatorsResponse>(),
      chain::ImplementationOf<MsgUpdateParamsResponse>(),
  };
  // If the requests are refused, the responses are not registered at all.
  RETURN_IF_ERROR(registry.RegisterImplementations(chain::kMsgInterface, msgs));
  return registry.RegisterImplementations(chain::kMsgResponseInterface, responses);
}

}  // namespace zelk::ostrel
