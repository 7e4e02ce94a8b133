/*
 * Exposes proof submission as a message service: a one-entry method table ties the method's full
 * name to a wrapper around the server object, and registration hands that table and the server's
 * address to the router.
 */
#include "x/storage/keeper/assurance/challenges/challenge_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/msg_method.h"
#include "x/storage/keeper/assurance/challenges/proof_handler.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.ChallengeMsgServer";

const std::array<proto::MethodDesc, 1> kMethods = {{
    {"SubmitProof", &HandleMsgMethod<ChallengeMsgServer, MsgSubmitProof, &ChallengeMsgServer::SubmitProof,
                               kMsg_SubmitProof_FullMethodName, kHandlerType>},
}};

const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgSubmitProofResponse> ChallengeMsgServer::SubmitProof(const proto::CallContext& call,
                                                                     const MsgSubmitProof& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  // This gate comes first, so while the write surface is paused a submission is refused before its
  // signer, challenge or proof is looked at, and the keeper function itself makes no such check.
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return keeper::SubmitProof(k_, ctx, msg);
}

core::Status RegisterChallengeMsgServer(chain::MsgServiceRouter& router,
                                        ChallengeMsgServer& server) {
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
