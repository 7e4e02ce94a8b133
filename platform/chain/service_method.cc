/*
 * Drives a method's adaptor through its decode callback: the adaptor supplies the request object,
 * and the callback chosen here decides how it is filled.
 */
#include "platform/chain/service_method.h"

namespace zelk::chain {

std::unique_ptr<proto::Message> MethodRequestPrototype(const proto::MethodDesc& method) {
  // Stays null when the adaptor never calls the probe; MsgServiceRouter::Register turns that into
  // an error.
  std::unique_ptr<proto::Message> prototype;
  const proto::DecodeFunc probe = [&](proto::Message& request) -> core::Status {
    prototype = request.New();
    return core::Fail("request type probe");
  };
  // The probe's refusal ends the call before any server is reached.
  (void)method.handler(nullptr, proto::CallContext(), probe, {});
  return prototype;
}

proto::CallResult CallMethod(const proto::MethodDesc& method, proto::ServiceServer* server,
                             const proto::CallContext& ctx, const proto::Message& request) {
  // The handler works on the adaptor's own request, so the caller's message is only read; a failed
  // merge is handed to the adaptor as a decoding error.
  const proto::DecodeFunc copy = [&](proto::Message& into) { return into.XXX_Merge(request); };
  return method.handler(server, ctx, copy, {});
}

proto::CallResult CallMethodWithBytes(const proto::MethodDesc& method,
                                      proto::ServiceServer* server,
                                      const proto::CallContext& ctx, core::ByteView bytes) {
  const proto::DecodeFunc decode = [&](proto::Message& into) {
    return proto::UnmarshalFresh(into, bytes);
  };
  return method.handler(server, ctx, decode, {});
}

}  // namespace zelk::chain
