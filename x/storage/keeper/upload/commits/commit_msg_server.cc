/*
 * Connects the message router to the batch commit. The service description names
 * HandleBatchCommit, which passes a fresh request and CallBatchCommit to proto::RunHandler;
 * CallBatchCommit recovers the concrete types and calls the server's method. That method checks
 * the write surface and then runs the commit.
 */
#include "x/storage/keeper/upload/commits/commit_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "platform/proto/service_call.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.CommitMsgServer";

proto::CallResult CallBatchCommit(proto::ServiceServer* server, const proto::CallContext& ctx,
                                  proto::Message& request) {
  // The pointer form of dynamic_cast yields null on a type mismatch, so a wrong server or request
  // becomes a refusal instead of an exception.
  auto* typed_server = dynamic_cast<CommitMsgServer*>(server);
  auto* typed_request = dynamic_cast<MsgBatchCommit*>(&request);
  if (typed_server == nullptr || typed_request == nullptr) {
    return proto::RefuseCall(kMsg_BatchCommit_FullMethodName, kHandlerType, server,
                             typed_server != nullptr, request, MsgBatchCommit::kFullName);
  }
  return proto::Respond(typed_server->BatchCommit(ctx, *typed_request));
}

proto::CallResult HandleBatchCommit(proto::ServiceServer* server, const proto::CallContext& ctx,
                                    const proto::DecodeFunc& decode,
                                    const proto::UnaryInterceptor& interceptor) {
  MsgBatchCommit request;
  return proto::RunHandler(server, ctx, decode, interceptor, kMsg_BatchCommit_FullMethodName,
                           request, &CallBatchCommit);
}

// This table and kDesc have static storage, so the description's address given to the router stays
// valid after registration.
const std::array<proto::MethodDesc, 1> kMethods = {{{"BatchCommit", &HandleBatchCommit}}};

const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgBatchCommitResponse> CommitMsgServer::BatchCommit(const proto::CallContext& call,
                                                                  const MsgBatchCommit& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  // BatchCommitStorage does not make this check itself, so a caller that bypasses this method has
  // to make it.
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return BatchCommitStorage(k_, ctx, msg);
}

core::Status RegisterCommitMsgServer(chain::MsgServiceRouter& router, CommitMsgServer& server) {
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
