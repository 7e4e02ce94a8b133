/*
 * Connects the two envelope messages to the chain's message router. The method table pairs each
 * name with a handler built at compile time, and registration gives the router this table together
 * with the server. A routed call arrives at the member function, which unwraps the chain context
 * and passes the message on to its body.
 */
#include "x/storage/keeper/registry/envelopes/envelope_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/msg_method.h"
#include "x/storage/keeper/registry/envelopes/envelope_messages.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.EnvelopeMsgServer";

// FullMethod is a reference template parameter, so the name passed in must be an object with
// static storage, not a string literal.
template <typename Request, auto Method, const std::string_view& FullMethod>
constexpr auto Handle = &HandleMsgMethod<EnvelopeMsgServer, Request, Method, FullMethod, kHandlerType>;

const std::array<proto::MethodDesc, 2> kMethods = {{
    {"PutKeyEnvelope", Handle<MsgPutKeyEnvelope, &EnvelopeMsgServer::PutKeyEnvelope,
                              kMsg_PutKeyEnvelope_FullMethodName>},
    {"RevokeShare",
     Handle<MsgRevokeShare, &EnvelopeMsgServer::RevokeShare, kMsg_RevokeShare_FullMethodName>},
}};

const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgPutKeyEnvelopeResponse> EnvelopeMsgServer::PutKeyEnvelope(
    const proto::CallContext& call, const MsgPutKeyEnvelope& msg) {
  chain::Context& ctx = chain::UnwrapContext(call);
  // A put is refused here before its message is parsed when the surface is not writable.
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  return PutStorageKeyEnvelope(k_, ctx, msg);
}

core::Result<MsgRevokeShareResponse> EnvelopeMsgServer::RevokeShare(const proto::CallContext& call,
                                                                   const MsgRevokeShare& msg) {
  // A revocation goes on without the writable check that a put has to pass.
  return RevokeStorageShare(k_, chain::UnwrapContext(call), msg);
}

core::Status RegisterEnvelopeMsgServer(chain::MsgServiceRouter& router, EnvelopeMsgServer& server) {
  // The router receives the address of the server, so the server must outlive the calls routed to
  // it.
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
