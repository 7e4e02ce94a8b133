// The steps that every generated handler adaptor and call-through of a service method share,
// out of line (service.h has the contracts).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "platform/proto/service.h"

namespace zelk::proto {

// The call-through of one method: `server` and `request` are checked against the method's
// server interface and request type, then the server's operation is called.
using CallThrough = CallResult (*)(ServiceServer* server, const CallContext& ctx, Message& request);

// The handler adaptor's work after it made the empty `request`: `decode` fills it, then the
// call goes to `call_through`, directly or through `interceptor`.
CallResult RunHandler(ServiceServer* server, const CallContext& ctx, const DecodeFunc& decode,
                      const UnaryInterceptor& interceptor, std::string_view full_method,
                      Message& request, CallThrough call_through);

// The error of a call-through that cannot call its server: a missing server, a server that is
// not `handler_type` (`server_matches` false), or else a request of another type than `want`.
CallResult RefuseCall(std::string_view full_method, std::string_view handler_type,
                      const ServiceServer* server, bool server_matches, const Message& request,
                      std::string_view want);

// The answer of a server operation as a call result.
template <typename Response>
CallResult Respond(core::Result<Response>&& answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::unique_ptr<Message>(new Response(std::move(*answer)));
}

}  // namespace zelk::proto
