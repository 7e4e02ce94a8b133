/*
 * Exposes proof submission as a method of the storage Msg service. The router is given a
 * descriptor whose method table leads to HandleSubmitProof, which passes CallSubmitProof to
 * RunHandler; that in turn checks the types and calls the server's SubmitProof. The proof work
 * itself is done by the keeper's free function, after the write surface has been checked.
 */
#include "x/storage/keeper/challenges/challenge_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "platform/proto/service_call.h"
#include "x/storage/keeper/challenges/proof_handler.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.ChallengeMsgServer";

proto::CallResult CallSubmitProof(proto::ServiceServer* server, const proto::CallContext& ctx,
                                  proto::Message& request) {
  // A pointer dynamic_cast gives null for a wrong type, and also for a null server, so both cases
  // end in the refusal below.
  auto* typed_server = dynamic_cast<ChallengeMsgServer*>(server);
  auto* typed_request = dynamic_cast<MsgSubmitProof*>(&request);
  if (typed_server == nullptr || typed_request == nullptr) {
    // The flag says which check failed: true means the server matched and the request did not.
    return proto::RefuseCall(kMsg_SubmitProof_FullMethodName, kHandlerType, server,
                             typed_server != nullptr, request, MsgSubmitProof::kFullName);
  }
  return proto::Respond(typed_server->SubmitProof(ctx, *typed_request));
}

proto::CallResult HandleSubmitProof(proto::ServiceServer* server, const proto::CallContext& ctx,
                                    const proto::DecodeFunc& decode,
                                    const proto::UnaryInterceptor& interceptor) {
  MsgSubmitProof request;
  return proto::RunHandler(server, ctx, decode, interceptor, kMsg_SubmitProof_FullMethodName,
                           request, &CallSubmitProof);
}

const std::array<proto::MethodDesc, 1> kMethods = {{{"SubmitProof", &HandleSubmitProof}}};

// The descriptor is built from kMethods, so it must stay below it: objects in one source file are
// initialised in order of definition.
const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgSubmitProofResponse> ChallengeMsgServer::SubmitProof(const proto::CallContext& call,
                                                                     const MsgSubmitProof& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  // This comes first so that a surface closed to writes ends the call before the proof handler can
  // change any state.
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return keeper::SubmitProof(k_, ctx, msg);
}

core::Status RegisterChallengeMsgServer(chain::MsgServiceRouter& router,
                                        ChallengeMsgServer& server) {
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
