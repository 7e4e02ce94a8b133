// Services: the server interface, the handler adaptors, the call-through of each method, the
// service description record and the registration of a server. The generic types they use
// (call context, interceptor, description record) are those of platform/proto/service.h.
#include <map>
#include <string>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {

using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

namespace {

// One map serves the templates for a method, each using the entries it needs. Request and response
// names are qualified because those types may be declared in a different namespace from the
// service.
std::map<std::string, std::string> MethodVars(const MethodDescriptor* m) {
  const ServiceDescriptor* s = m->service();
  return {{"method", m->name()},
          {"handler", HandlerName(m)},
          {"full_method", FullMethodName(m)},
          {"full_method_constant", FullMethodConstantName(m)},
          {"request", QualifiedClassName(m->input_type())},
          {"request_name", m->input_type()->full_name()},
          {"response", QualifiedClassName(m->output_type())},
          {"server", ServerInterfaceName(s)},
          {"handler_type", HandlerType(s)},
          {"call_through", CallThroughName(m)}};
}

// The bridge from the generic signature to the typed operation. Casting the address of the request
// makes a type mismatch give null, where a reference cast would throw; a null server also stays
// null. The flag given to RefuseCall tells the cases apart: true means that the server matched and
// the request is at fault.
void EmitCallThrough(Printer& p, const MethodDescriptor* m) {
  p.Print(MethodVars(m), R"(// The call-through of $method$.
::zelk::proto::CallResult $call_through$(::zelk::proto::ServiceServer* server,
    const ::zelk::proto::CallContext& ctx, ::zelk::proto::Message& request) {
  auto* typed_server = dynamic_cast<$server$*>(server);
  auto* typed_request = dynamic_cast<$request$*>(&request);
  if (typed_server == nullptr || typed_request == nullptr) {
    return ::zelk::proto::RefuseCall($full_method_constant$, "$handler_type$", server,
                                     typed_server != nullptr, request, $request$::kFullName);
  }
  return ::zelk::proto::Respond(typed_server->$method$(ctx, *typed_request));
}

)");
}

// The handler contributes only what depends on the type: an empty request, the method's name and
// the call-through. RunHandler does the rest. The request is a local variable passed by reference,
// so it lives only until the handler returns.
void EmitHandler(Printer& p, const MethodDescriptor* m) {
  p.Print(MethodVars(m), R"(::zelk::proto::CallResult $handler$(
    ::zelk::proto::ServiceServer* server, const ::zelk::proto::CallContext& ctx,
    const ::zelk::proto::DecodeFunc& decode, const ::zelk::proto::UnaryInterceptor& interceptor) {
  $request$ request;
  return ::zelk::proto::RunHandler(server, ctx, decode, interceptor, $full_method_constant$,
                                   request, &$call_through$);
}

)");
}

// The row takes the handler's address, so the handler must be declared before the array of rows.
void EmitMethodDesc(Printer& p, const MethodDescriptor* m) {
  p.Print(MethodVars(m), R"(    {"$method$", &$handler$},
)");
}

// The constant goes into the header, where inline lets several sources include it and still share
// one definition.
void EmitFullMethodConstant(Printer& p, const MethodDescriptor* m) {
  p.Print(MethodVars(m),
          R"(inline constexpr std::string_view $full_method_constant$ = "$full_method$";
)");
}

}  // namespace

// This check has to pass before services are emitted: the emitters below print one request and one
// response for each method and do not look at streaming themselves. It stops at the first
// offending method and leaves error untouched when it returns true.
bool CheckServices(const google::protobuf::FileDescriptor* file, std::string* error) {
  for (int i = 0; i < file->service_count(); ++i) {
    const ServiceDescriptor* s = file->service(i);
    for (int j = 0; j < s->method_count(); ++j) {
      const MethodDescriptor* m = s->method(j);
      // Streaming in one direction is enough to refuse the method.
      if (m->client_streaming() || m->server_streaming()) {
        *error = file->name() + ": " + FullMethodName(m) + ": streaming methods are not supported";
        return false;
      }
    }
  }
  return true;
}

void EmitServiceDeclarations(Printer& p, const ServiceDescriptor* s) {
  std::map<std::string, std::string> v{{"service", s->full_name()},
                                       {"server", ServerInterfaceName(s)},
                                       {"desc", ServiceDescFunctionName(s)},
                                       {"register", RegisterServerFunctionName(s)}};
  for (int i = 0; i < s->method_count(); ++i) EmitFullMethodConstant(p, s->method(i));
  // The template opens with a line break, which separates the constants from the class comment.
  p.Print(v, R"(
// The server side of service $service$: one operation per method, each given the call context
// and the decoded request and giving the method's response or an error.
class $server$ : public ::zelk::proto::ServiceServer {
 public:
)");
  p.Indent();
  // The operations are pure virtual, so a server class that lacks one cannot be instantiated.
  // Adding a method to the schema therefore breaks existing servers at compile time rather than at
  // the first call.
  for (int i = 0; i < s->method_count(); ++i) {
    p.Print(MethodVars(s->method(i)),
            R"(virtual ::zelk::core::Result<$response$> $method$(
    const ::zelk::proto::CallContext& ctx, const $request$& request) = 0;
)");
  }
  p.Outdent();
  p.Print(v, R"(};

// The handler adaptors of $service$, one per method (see ::zelk::proto::MethodHandler): each
// decodes a new request through `decode`, then calls the server, directly or through
// `interceptor`. A missing server, a server that is not a $server$ and a request of another
// type reach no operation and give an error.
)");
  // These parameter lists must stay the same as those in EmitHandler; a difference would declare
  // an overload that is never defined.
  for (int i = 0; i < s->method_count(); ++i) {
    p.Print(MethodVars(s->method(i)), R"(::zelk::proto::CallResult $handler$(
    ::zelk::proto::ServiceServer* server, const ::zelk::proto::CallContext& ctx,
    const ::zelk::proto::DecodeFunc& decode, const ::zelk::proto::UnaryInterceptor& interceptor);
)");
  }
  p.Print(v, R"(
// The constant description record of $service$: its methods in schema order.
const ::zelk::proto::ServiceDesc& $desc$();
// Hands the description of $service$ and `server` (not owned) to `registrar`.
void $register$(::zelk::proto::ServiceRegistrar& registrar, $server$* server);

)");
}

// The output order follows the references: handlers take the address of call-throughs, the method
// list takes the address of handlers, and the description record names the list. Call-throughs and
// records sit in unnamed namespaces, while handlers stay outside because the header declares them.
void EmitServiceDefinitions(Printer& p, const ServiceDescriptor* s) {
  p.Print(R"(namespace {

)");
  for (int i = 0; i < s->method_count(); ++i) {
    EmitCallThrough(p, s->method(i));
  }
  p.Print(R"(}  // namespace

)");
  for (int i = 0; i < s->method_count(); ++i) EmitHandler(p, s->method(i));
  std::map<std::string, std::string> v{{"name", s->name()},
                                       {"service", s->full_name()},
                                       {"handler_type", HandlerType(s)},
                                       {"file", s->file()->name()},
                                       {"server", ServerInterfaceName(s)},
                                       {"desc", ServiceDescFunctionName(s)},
                                       {"register", RegisterServerFunctionName(s)},
                                       {"methods", MethodListName(s)},
                                       {"desc_constant", ServiceDescConstantName(s)}};
  p.Print(R"(namespace {

)");
  // C++ has no arrays of length zero, so a service without methods gets no list, and its record
  // holds empty braces in that place.
  if (s->method_count() > 0) {
    p.Print(v, R"(const ::zelk::proto::MethodDesc $methods$[] = {
)");
    // The order of the rows is the schema order that the header promises for the description
    // record.
    for (int i = 0; i < s->method_count(); ++i) EmitMethodDesc(p, s->method(i));
    // In the record's definition the second dollar sign closes the variable name, and the brace
    // right after it opens the initializer.
    p.Print(v, R"(};

const ::zelk::proto::ServiceDesc $desc_constant${
    "$service$", "$handler_type$", $methods$, "$file$"};
)");
  } else {
    p.Print(v, R"(const ::zelk::proto::ServiceDesc $desc_constant${
    "$service$", "$handler_type$", {}, "$file$"};
)");
  }
  // The accessor and the registration function use the same constant, so a caller sees the record
  // that the registrar was given. The server pointer is passed on without a null check; a missing
  // server is answered later, when a call-through finds it.
  p.Print(v, R"(
}  // namespace

const ::zelk::proto::ServiceDesc& $desc$() { return $desc_constant$; }

void $register$(::zelk::proto::ServiceRegistrar& registrar, $server$* server) {
  registrar.RegisterService($desc_constant$, server);
}

)");
}

}  // namespace zelk::protogen
