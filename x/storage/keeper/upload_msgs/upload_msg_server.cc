#include "x/storage/keeper/upload_msgs/upload_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "platform/proto/service_call.h"
#include "x/storage/keeper/intents/create_storage_intent.h"
#include "x/storage/keeper/params/governance.h"
#include "x/storage/keeper/sessions/session_messages.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.UploadMsgServer";

// The call-through of one method: the server and request checked, then the operation called.
template <typename Request, auto Method, const std::string_view& FullMethod>
proto::CallResult CallThrough(proto::ServiceServer* server, const proto::CallContext& ctx,
                              proto::Message& request) {
  auto* typed_server = dynamic_cast<UploadMsgServer*>(server);
  auto* typed_request = dynamic_cast<Request*>(&request);
  if (typed_server == nullptr || typed_request == nullptr) {
    return proto::RefuseCall(FullMethod, kHandlerType, server, typed_server != nullptr, request,
                             Request::kFullName);
  }
  return proto::Respond((typed_server->*Method)(ctx, *typed_request));
}

template <typename Request, auto Method, const std::string_view& FullMethod>
proto::CallResult Handle(proto::ServiceServer* server, const proto::CallContext& ctx,
                         const proto::DecodeFunc& decode,
                         const proto::UnaryInterceptor& interceptor) {
  Request request;
  return proto::RunHandler(server, ctx, decode, interceptor, FullMethod, request,
                           &CallThrough<Request, Method, FullMethod>);
}

const std::array<proto::MethodDesc, 4> kMethods = {{
    {"CreateIntent", &Handle<MsgCreateIntent, &UploadMsgServer::CreateIntent,
                             kMsg_CreateIntent_FullMethodName>},
    {"CreateUploadSession",
     &Handle<MsgCreateUploadSession, &UploadMsgServer::CreateUploadSession,
             kMsg_CreateUploadSession_FullMethodName>},
    {"CloseUploadSession", &Handle<MsgCloseUploadSession, &UploadMsgServer::CloseUploadSession,
                                   kMsg_CloseUploadSession_FullMethodName>},
    {"UpdateParams", &Handle<MsgUpdateParams, &UploadMsgServer::UpdateParams,
                             kMsg_UpdateParams_FullMethodName>},
}};

const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgCreateIntentResponse> UploadMsgServer::CreateIntent(const proto::CallContext& call,
                                                                    const MsgCreateIntent& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return CreateStorageIntent(k_, ctx, msg);
}

core::Result<MsgCreateUploadSessionResponse> UploadMsgServer::CreateUploadSession(
    const proto::CallContext& call, const MsgCreateUploadSession& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return CreateStorageUploadSession(k_, ctx, msg);
}

core::Result<MsgCloseUploadSessionResponse> UploadMsgServer::CloseUploadSession(
    const proto::CallContext& call, const MsgCloseUploadSession& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return CloseStorageUploadSession(k_, ctx, msg);
}

core::Result<MsgUpdateParamsResponse> UploadMsgServer::UpdateParams(const proto::CallContext& call,
                                                                    const MsgUpdateParams& msg) {
  return UpdateStorageParams(k_, chain::UnwrapContext(call), msg);
}

core::Status RegisterUploadMsgServer(chain::MsgServiceRouter& router, UploadMsgServer& server) {
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
