/*
 * Maps query paths to service methods and runs a query through the matching handler. Registration
 * fills the route table, which Query then only reads. The handler pulls its request through a
 * decode callback and works on a branch that is dropped; its response or error then becomes a
 * QueryAnswer.
 */
#include "platform/chain/grpc_query_router.h"

#include "platform/chain/branch_run.h"
#include "platform/chain/query_status.h"
#include "platform/chain/sdk_context.h"
#include "platform/chain/service_method.h"

namespace zelk::chain {

core::Status GrpcQueryRouter::Register(const proto::ServiceDesc& desc,
                                       proto::ServiceServer* server) {
  // Routes are collected here first and enter routes_ only once every path has passed, so a taken
  // path leaves the table untouched.
  std::vector<std::pair<std::string, Route>> routes;
  for (const proto::MethodDesc& method : desc.methods) {
    std::string path =
        "/" + std::string(desc.service_name) + "/" + std::string(method.method_name);
    if (routes_.contains(path)) return core::Fail("query route " + path + " is already registered");
    routes.emplace_back(std::move(path), Route{&method, server});
  }
  for (auto& [path, route] : routes) routes_.emplace(std::move(path), route);
  return {};
}

void GrpcQueryRouter::RegisterService(const proto::ServiceDesc& desc,
                                      proto::ServiceServer* server) {
  core::Status s = Register(desc, server);
  // This override cannot return the failure, so it is kept for Status(). Only the first one is
  // stored; later failures do not replace it.
  if (!s && status_) status_ = std::move(s);
}

std::vector<std::string> GrpcQueryRouter::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, route] : routes_) paths.push_back(path);
  return paths;
}

QueryAnswer GrpcQueryRouter::Query(Context& ctx, std::string_view path,
                                   core::ByteView request) const {
  auto it = routes_.find(path);
  if (it == routes_.end()) {
    return {kGrpcUnimplemented, {}, core::Error::New("unknown query path " + std::string(path))};
  }
  const Route& route = it->second;
  // Tells a failed decode from a failure in the handler's own work. It stays false until decoding
  // succeeds, so a handler that fails before calling decode also answers kGrpcInvalidArgument.
  bool decoded = false;
  const proto::DecodeFunc decode = [&](proto::Message& into) {
    core::Status s = proto::UnmarshalFresh(into, request);
    decoded = s.has_value();
    return s;
  };
  proto::CallResult result = DropBranch<std::unique_ptr<proto::Message>>(ctx, [&](Context& b) {
    return route.method->handler(route.server, WrapContext(b), decode, {});
  });
  if (!result) {
    uint32_t code = kGrpcInvalidArgument;
    if (decoded) {
      if (std::optional<uint32_t> status = QueryStatusCode(result.error())) {
        code = *status;
      } else {
        // With kErrKeyNotFound registered, a handler error carrying it answers kGrpcNotFound.
        const RegisteredError* registered = errors_.Find(result.error());
        code = registered != nullptr ? registered->GrpcCode() : kGrpcUnknown;
      }
    }
    return {code, {}, std::move(result.error())};
  }
  auto bytes = (*result)->Marshal();
  if (!bytes) return {kGrpcInternal, {}, std::move(bytes.error())};
  return {kGrpcOk, std::move(*bytes), std::nullopt};
}

}  // namespace zelk::chain
