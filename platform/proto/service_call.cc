/*
 * Carries a call from decoding its request to the call-through, directly or by way of the
 * interceptor, and picks the error when the call is refused.
 */
#include "platform/proto/service_call.h"

#include "platform/core/status_macros.h"

namespace zelk::proto {

CallResult RunHandler(ServiceServer* server, const CallContext& ctx, const DecodeFunc& decode,
                      const UnaryInterceptor& interceptor, std::string_view full_method,
                      Message& request, CallThrough call_through) {
  // No decoder leaves the request empty.
  if (decode) RETURN_IF_ERROR(decode(request));
  if (!interceptor) return call_through(server, ctx, request);
  const ServerInfo info{server, full_method};
  // Context and request come from the interceptor, which may pass on others than it received.
  return interceptor(ctx, request, info, [server, call_through](const CallContext& c, Message& r) {
    return call_through(server, c, r);
  });
}

CallResult RefuseCall(std::string_view full_method, std::string_view handler_type,
                      const ServiceServer* server, bool server_matches, const Message& request,
                      std::string_view want) {
  // The null test comes first, so a missing server is named as such whatever server_matches says.
  if (server == nullptr) return core::Fail(NoServerError(full_method));
  if (!server_matches) return core::Fail(WrongServerError(full_method, handler_type));
  // The request's type is not tested here, so callers come only after a check has failed.
  return core::Fail(WrongRequestError(full_method, request.FullName(), want));
}

}  // namespace zelk::proto
