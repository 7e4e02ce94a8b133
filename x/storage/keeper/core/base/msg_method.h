// The router's handler of one storage Msg method, for a message service class `Server` whose
// method `Method` takes (call context, Request) and gives a Result of its response. The
// handler decodes the request, runs the router's interceptor and calls the method; a server
// or request of another type is refused with the router's text.
//
//   const std::array<proto::MethodDesc, 1> kMethods = {{
//       {"RenewDeal", &HandleMsgMethod<DealMsgServer, MsgRenewDeal, &DealMsgServer::RenewDeal,
//                                      kMsg_RenewDeal_FullMethodName, kHandlerType>},
//   }};
#pragma once

#include <string_view>

#include "platform/proto/service.h"
#include "platform/proto/service_call.h"

namespace zelk::storage::keeper {

template <typename Server, typename Request, auto Method, const std::string_view& FullMethod,
          const std::string_view& HandlerType>
proto::CallResult CallMsgMethod(proto::ServiceServer* server, const proto::CallContext& ctx,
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
proto::CallResult HandleMsgMethod(proto::ServiceServer* server, const proto::CallContext& ctx,
                                  const proto::DecodeFunc& decode,
                                  const proto::UnaryInterceptor& interceptor) {
  Request request;
  return proto::RunHandler(server, ctx, decode, interceptor, FullMethod, request,
                           &CallMsgMethod<Server, Request, Method, FullMethod, HandlerType>);
}

}  // namespace zelk::storage::keeper
