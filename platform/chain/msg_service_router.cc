/*
 * Builds a table of handlers keyed by request type URL and runs messages through it. Registration
 * learns each method's request type, checks it against the interface registry and the table, and
 * stores a closure over the method and its server; dispatch finds that closure by the message's
 * type URL and runs it on a branch of the context. Interfaces must therefore be registered before
 * services.
 */
#include "platform/chain/msg_service_router.h"

#include "platform/chain/any.h"
#include "platform/chain/branch_run.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/sdk_context.h"
#include "platform/chain/service_method.h"
#include "platform/chain/signer_fields.h"
#include "platform/core/status_macros.h"
#include "platform/proto/registry.h"

namespace zelk::chain {

core::Status MsgServiceRouter::Register(const proto::ServiceDesc& desc,
                                        proto::ServiceServer* server) {
  // Every method is checked before any is kept, so a refused service leaves nothing behind.
  std::vector<std::pair<std::string, Route>> routes;
  for (const proto::MethodDesc& method : desc.methods) {
    // Gives a null pointer when the method's adaptor returns without calling its decoder, in which
    // case there is no type to route by.
    std::unique_ptr<proto::Message> prototype = MethodRequestPrototype(method);
    if (prototype == nullptr) {
      return core::Fail(std::string(desc.service_name) + "/" + std::string(method.method_name) +
                        ": the handler never asked for its request");
    }
    std::string type_url = proto::TypeUrl(*prototype);
    if (!registry_.IsImplementation(kMsgInterface, type_url)) {
      return core::Fail("type_url " + type_url +
                        " has not been registered yet. Before calling RegisterService, you must "
                        "register all interfaces by calling the RegisterInterfaces method on "
                        "module.BasicManager");
    }
    if (routes_.contains(type_url)) {
      return core::Fail("msg service " + std::string(desc.service_name) +
                        " has a handler for " + type_url + " already registered");
    }
    // Read once here and kept in the route, so SignerFieldsOf answers without inflating the
    // descriptor again.
    ASSIGN_OR_RETURN(std::vector<std::string> signers, SignerFields(*prototype));
    if (signers.empty()) return core::Fail(type_url + " has no signer option");
    // The closure holds the address of the description's entry and the bare server pointer, so
    // both must stay alive for as long as the route can be called.
    const proto::MethodDesc* m = &method;
    MsgHandler handler = [m, server](Context& ctx,
                                     const proto::Message& msg) -> proto::CallResult {
      return CallMethod(*m, server, WrapContext(ctx), msg);
    };
    routes.emplace_back(std::move(type_url), Route{std::move(handler), std::move(signers)});
  }
  for (auto& [url, route] : routes) routes_.emplace(std::move(url), std::move(route));
  return {};
}

void MsgServiceRouter::RegisterService(const proto::ServiceDesc& desc,
                                       proto::ServiceServer* server) {
  core::Status s = Register(desc, server);
  // A Status tests true on success, so only the first failure is stored; services that come after
  // it are still tried, and those that pass are registered.
  if (!s && status_) status_ = std::move(s);
}

const MsgHandler* MsgServiceRouter::Handler(std::string_view type_url) const {
  // The map's transparent comparison lets a string_view be looked up without building a string.
  // The pointer returned stays valid across later registrations, because std::map does not move
  // its elements.
  auto it = routes_.find(type_url);
  return it == routes_.end() ? nullptr : &it->second.handler;
}

const MsgHandler* MsgServiceRouter::Handler(const proto::Message& msg) const {
  return Handler(proto::TypeUrl(msg));
}

const std::vector<std::string>* MsgServiceRouter::SignerFieldsOf(std::string_view type_url) const {
  auto it = routes_.find(type_url);
  return it == routes_.end() ? nullptr : &it->second.signer_fields;
}

std::vector<std::string> MsgServiceRouter::TypeUrls() const {
  std::vector<std::string> urls;
  for (const auto& [url, route] : routes_) urls.push_back(url);
  return urls;
}

core::Result<std::unique_ptr<proto::Message>> MsgServiceRouter::Dispatch(
    Context& ctx, const zelk::wkt::Any& any) const {
  // The decoded message is owned by this call, so it lives until the handler below has returned;
  // only the response leaves.
  ASSIGN_OR_RETURN(std::unique_ptr<proto::Message> msg, UnpackAny(registry_, any, kMsgInterface));
  return Dispatch(ctx, *msg);
}

core::Result<std::unique_ptr<proto::Message>> MsgServiceRouter::Dispatch(
    Context& ctx, const proto::Message& msg) const {
  const MsgHandler* handler = Handler(msg);
  if (handler == nullptr) {
    return core::Fail(kErrUnknownRequest.Wrap("unrecognized message type: " + proto::TypeUrl(msg)));
  }
  return RunInBranch<std::unique_ptr<proto::Message>>(
      ctx, [&](Context& branch) { return (*handler)(branch, msg); });
}

}  // namespace zelk::chain
