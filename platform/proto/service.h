// The generic face of a generated protobuf service: the call context, the server-info record
// and the continuation that an interceptor sees, the handler adaptor of one method, and the
// description record of a service (its name, the server interface's name, one entry per method
// and its schema file). The generated code of each service fills these; routers and registries
// use them without knowing the service.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::proto {

// The context of one call: an immutable chain of keyed values, cheap to copy. A caller adds a
// value with With() and hands the new context on; the values it held before stay as they are.
class CallContext {
 public:
  CallContext() = default;

  // A context that holds `value` under `key`, in front of everything this one holds.
  CallContext With(std::string key, std::any value) const;
  // The value held under `key` (the one added last), or nullptr.
  const std::any* Value(std::string_view key) const;

 private:
  struct Node {
    std::string key;
    std::any value;
    std::shared_ptr<const Node> next;
  };
  std::shared_ptr<const Node> head_;
};

// The common base of every server object handed to a handler adaptor; each generated server
// interface derives from it, so an adaptor can tell whether the object implements its service.
class ServiceServer {
 public:
  virtual ~ServiceServer() = default;

 protected:
  ServiceServer() = default;
};

// What a call gives back: the response message (of the method's response type) or an error.
using CallResult = core::Result<std::unique_ptr<Message>>;

// What an interceptor learns of the call: the server (not owned; may be null) and the method's
// full name, "/" + service full name + "/" + method name ("/zelk.storage.Msg/SubmitProof").
struct ServerInfo {
  ServiceServer* server;
  std::string_view full_method;
};

// The call-through of one method bound to its server: given a context and a request of the
// method's own request type, it calls the server's operation and gives back its answer
// unchanged. A request of another type or a missing server is answered with an error; the
// server is then not called.
using UnaryContinuation = std::function<CallResult(const CallContext&, Message& request)>;

// Stands between the adaptor and the server; reaches the server only through `next`.
using UnaryInterceptor = std::function<CallResult(
    const CallContext&, Message& request, const ServerInfo& info, const UnaryContinuation& next)>;

// Fills an empty request message of the method's type (from the bytes the caller holds).
using DecodeFunc = std::function<core::Status(Message& request)>;

// The handler adaptor of one method: makes an empty request, has `decode` fill it (its error
// ends the call unchanged), then calls the server directly when `interceptor` is empty, or
// else the interceptor with the server info and the call-through. `server` is not owned and
// may be null; a call that reaches a missing server gives an error, never a crash.
using MethodHandler = CallResult (*)(ServiceServer* server, const CallContext& ctx,
                                     const DecodeFunc& decode, const UnaryInterceptor& interceptor);

struct MethodDesc {
  std::string_view method_name;  // the bare name: "SubmitProof"
  MethodHandler handler;
};

// The constant description record of one service. The service has no streaming methods.
struct ServiceDesc {
  std::string_view service_name;  // "zelk.storage.Msg"
  std::string_view handler_type;  // the server interface: "zelk.storage.MsgServer"
  std::span<const MethodDesc> methods;
  std::string_view metadata;  // the schema file: "zelk/storage/tx.proto"
};

// Whoever serves a service (a router, a server) takes the description and its server here.
class ServiceRegistrar {
 public:
  virtual ~ServiceRegistrar() = default;
  // `server` is not owned and must outlive the registrar's use of it.
  virtual void RegisterService(const ServiceDesc& desc, ServiceServer* server) = 0;
};

// The errors of a breached calling contract, made by the generated adaptors.
// "<full method>: no server"
core::Error NoServerError(std::string_view full_method);
// "<full method>: server does not implement <interface>"
core::Error WrongServerError(std::string_view full_method, std::string_view handler_type);
// "<full method>: request is <got>, want <want>"
core::Error WrongRequestError(std::string_view full_method, std::string_view got,
                              std::string_view want);

}  // namespace zelk::proto
