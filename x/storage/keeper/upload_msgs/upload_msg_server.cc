/*
 * Connects the storage messages of the upload flow to the functions that carry them out. A routed
 * message enters through the method table, where an instance of HandleMsgMethod is tied to one
 * member of the server. That member unwraps the chain context from the call, checks for a pause
 * where the message is subject to one, and passes its keeper, the context and the message on. The
 * members keep no state between calls besides that keeper.
 */
#include "x/storage/keeper/upload_msgs/upload_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/msg_method.h"
#include "x/storage/keeper/upload/intents/create_storage_intent.h"
#include "x/storage/keeper/core/params/governance.h"
#include "x/storage/keeper/upload/sessions/session_messages.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.UploadMsgServer";

// The name, message type, member and full method name in a row belong together and must change
// together. A fifth method also needs the array size raised.
const std::array<proto::MethodDesc, 4> kMethods = {{
    {"CreateIntent",
     &HandleMsgMethod<UploadMsgServer, MsgCreateIntent, &UploadMsgServer::CreateIntent,
                      kMsg_CreateIntent_FullMethodName, kHandlerType>},
    {"CreateUploadSession",
     &HandleMsgMethod<UploadMsgServer, MsgCreateUploadSession,
                      &UploadMsgServer::CreateUploadSession,
                      kMsg_CreateUploadSession_FullMethodName, kHandlerType>},
    {"CloseUploadSession",
     &HandleMsgMethod<UploadMsgServer, MsgCloseUploadSession, &UploadMsgServer::CloseUploadSession,
                      kMsg_CloseUploadSession_FullMethodName, kHandlerType>},
    {"UpdateParams",
     &HandleMsgMethod<UploadMsgServer, MsgUpdateParams, &UploadMsgServer::UpdateParams,
                      kMsg_UpdateParams_FullMethodName, kHandlerType>},
}};

// Stays below kMethods, since it is built from that table and constants in one file are
// initialised in order of definition.
const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgCreateIntentResponse> UploadMsgServer::CreateIntent(const proto::CallContext& call,
                                                                    const MsgCreateIntent& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  // Comes before the work, so a paused surface refuses the message before any intent is created.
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
  // Hands over the server's address, not a copy, so the object must stay where it is while
  // messages can be dispatched.
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
