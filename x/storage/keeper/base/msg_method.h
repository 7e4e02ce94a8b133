// The call-through of one Msg service method to a typed server, shared by the storage Msg
// servers: the server and request types checked, then the server's method called, its result
// given back as the call's answer.
//
//   const std::array<proto::MethodDesc, 1> kMethods = {{
//       {"SubmitProof", &HandleMsg<ChallengeMsgServer, MsgSubmitProof,
//                                  &ChallengeMsgServer::SubmitProof,
//                                  kMsg_SubmitProof_FullMethodName, kHandlerType>},
//   }};
#pragma once

#include <string_view>

#include "platform/proto/service.h"
#include "platform/proto/service_call.h"

namespace zelk::storage::keeper {

template <typename Server, typename Request, auto Method, const std::string_view& FullMethod,
          const std::string_view& HandlerType>
proto::CallResult CallMsg(proto::ServiceServer* server, const proto::CallContext& ctx,
                          proto::Message& request) {
  auto* typed_server = dynamic_cast<Server*>(server);
  auto* typed_request = dynamic_cast<Request*>(&request);
  if (typed_server == nullptr || typed_request == nullptr) {
    return proto::RefuseCall(FullMethod, HandlerType, server, typed_server != nullptr, request,
                             Request::kFullName);
  }
  return proto::Respond((typed_server->*Method)(ctx, *typed_request));
}

template <typename Server, typename Request, auto Method, const std::string_view& FullMethod,
          const std::string_view& HandlerType>
proto::CallResult HandleMsg(proto::ServiceServer* server, const proto::CallContext& ctx,
                            const proto::DecodeFunc& decode,
                            const proto::UnaryInterceptor& interceptor) {
  Request request;
  return proto::RunHandler(server, ctx, decode, interceptor, FullMethod, request,
                           &CallMsg<Server, Request, Method, FullMethod, HandlerType>);
}

}  // namespace zelk::storage::keeper
