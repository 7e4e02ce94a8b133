/*
 * Hands the retrieval messages to two kinds of registry, one for amino names and one for
 * interfaces. The amino side is driven by one constant table, which is both registered and offered
 * for reading; the interface side builds its lists of requests and responses on each call. Nothing
 * is kept between calls, and a failed registration is returned to the caller.
 */
#include "x/retrieval/types/codec.h"

#include <array>

#include "platform/core/status_macros.h"
#include "proto/zelk/retrieval/v1/tx.zpb.h"

namespace zelk::retrieval {
namespace {

using namespace v1;

// The size is written out: a tenth row would not compile, but a missing row would leave an empty
// pair at the end, so change the count together with the rows.
constexpr std::array<AminoName, 9> kAmino = {{
    {MsgRegisterRetrievalNode::kFullName, "ostrel/retrieval/RegisterRetrievalNode"},
    {MsgTopUpRetrievalStake::kFullName, "ostrel/retrieval/TopUpRetrievalStake"},
    {MsgUpdateRetrievalNode::kFullName, "ostrel/retrieval/UpdateRetrievalNode"},
    {MsgUnregisterRetrievalNode::kFullName, "ostrel/retrieval/UnregisterRetrievalNode"},
    {MsgWithdrawRetrievalStake::kFullName, "ostrel/retrieval/WithdrawRetrievalStake"},
    {MsgSlashRetrievalNode::kFullName, "ostrel/retrieval/SlashRetrievalNode"},
    {MsgUpdateParams::kFullName, "ostrel/retrieval/UpdateParams"},
    {MsgSubmitRetrievalProbe::kFullName, "ostrel/retrieval/SubmitRetrievalProbe"},
    {MsgSetProbeAnswerer::kFullName, "ostrel/retrieval/SetProbeAnswerer"},
}};

}  // namespace

// The span points at static storage and stays valid for the life of the program.
std::span<const AminoName> AminoNames() { return kAmino; }

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino) {
  return chain::RegisterAminoNames(amino, kAmino);
}

core::Status RegisterInterfaces(chain::InterfaceRegistry& registry) {
  const std::array<chain::Implementation, 9> msgs = {
      chain::ImplementationOf<MsgRegisterRetrievalNode>(),
      chain::ImplementationOf<MsgTopUpRetrievalStake>(),
      chain::ImplementationOf<MsgUpdateRetrievalNode>(),
      chain::ImplementationOf<MsgUnregisterRetrievalNode>(),
      chain::ImplementationOf<MsgWithdrawRetrievalStake>(),
      chain::ImplementationOf<MsgSlashRetrievalNode>(),
      chain::ImplementationOf<MsgUpdateParams>(),
      chain::ImplementationOf<MsgSubmitRetrievalProbe>(),
      chain::ImplementationOf<MsgSetProbeAnswerer>(),
  };
  const std::array<chain::Implementation, 9> responses = {
      chain::ImplementationOf<MsgRegisterRetrievalNodeResponse>(),
      chain::ImplementationOf<MsgTopUpRetrievalStakeResponse>(),
      chain::ImplementationOf<MsgUpdateRetrievalNodeResponse>(),
      chain::ImplementationOf<MsgUnregisterRetrievalNodeResponse>(),
      chain::ImplementationOf<MsgWithdrawRetrievalStakeResponse>(),
      chain::ImplementationOf<MsgSlashRetrievalNodeResponse>(),
      chain::ImplementationOf<MsgUpdateParamsResponse>(),
      chain::ImplementationOf<MsgSubmitRetrievalProbeResponse>(),
      chain::ImplementationOf<MsgSetProbeAnswererResponse>(),
  };
  // Requests go first; if they are refused the responses are not tried, and if the responses fail
  // nothing here withdraws the requests.
  RETURN_IF_ERROR(registry.RegisterImplementations(chain::kMsgInterface, msgs));
  return registry.RegisterImplementations(chain::kMsgResponseInterface, responses);
}

}  // namespace zelk::retrieval
