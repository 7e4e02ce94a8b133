/*
 * Carries create, append and remove messages from the router to their bodies. A static table pairs
 * each method name with a handler instantiated for its request type, and registration gives the
 * router that table with the server object. A call then unwraps its chain context, passes the
 * pause check and ends in the free function of the same name, so no rule of a single message lives
 * here.
 */
#include "x/storage/keeper/registry/collections/collection_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/msg_method.h"
#include "x/storage/keeper/registry/collections/collection_messages.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.CollectionMsgServer";

// FullMethod is a reference parameter, so it needs a name object with static storage, not a
// literal.
template <typename Request, auto Method, const std::string_view& FullMethod>
constexpr auto Handle = &HandleMsgMethod<CollectionMsgServer, Request, Method, FullMethod, kHandlerType>;

const std::array<proto::MethodDesc, 3> kMethods = {{
    {"CreateCollection", Handle<MsgCreateCollection, &CollectionMsgServer::CreateCollection,
                                kMsg_CreateCollection_FullMethodName>},
    {"AppendRecord", Handle<MsgAppendRecord, &CollectionMsgServer::AppendRecord,
                            kMsg_AppendRecord_FullMethodName>},
    {"RemoveRecord", Handle<MsgRemoveRecord, &CollectionMsgServer::RemoveRecord,
                            kMsg_RemoveRecord_FullMethodName>},
}};

// Stands below kMethods because globals of one file are initialized in order of definition.
const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgCreateCollectionResponse> CollectionMsgServer::CreateCollection(
    const proto::CallContext& call, const MsgCreateCollection& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  // The keeper:: qualifier is needed: a bare CreateCollection would name this member, which hides
  // the free function.
  return keeper::CreateCollection(k_, ctx, msg);
}

core::Result<MsgAppendRecordResponse> CollectionMsgServer::AppendRecord(
    const proto::CallContext& call, const MsgAppendRecord& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return keeper::AppendRecord(k_, ctx, msg);
}

core::Result<MsgRemoveRecordResponse> CollectionMsgServer::RemoveRecord(
    const proto::CallContext& call, const MsgRemoveRecord& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return keeper::RemoveRecord(k_, ctx, msg);
}

core::Status RegisterCollectionMsgServer(chain::MsgServiceRouter& router,
                                         CollectionMsgServer& server) {
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
