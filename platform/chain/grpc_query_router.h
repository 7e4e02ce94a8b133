// The query router: each method of each registered Query service by its path,
// "/" + service full name + "/" + method ("/zelk.storage.Query/Intent"), answering with a
// gRPC status code.
//
// A query runs on a branch of the context that is always dropped, so a query never changes
// state. Answers:
//   kGrpcOk (0) and the response's encoding;
//   kGrpcUnimplemented (12), "unknown query path %s", for a path nobody registered;
//   kGrpcInvalidArgument (3) for a request that does not decode (the decoder's text);
//   for a handler's error, the code of its status error (query_status.h), else the gRPC code of the first registered error on its chain (found in
//   the error registry), or kGrpcUnknown (2) when none is registered; the error's text.
// Paths live in an ordered map.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/errors_registry.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"

namespace zelk::chain {

class Context;

struct QueryAnswer {
  uint32_t code = kGrpcOk;
  core::Bytes value;              // the response's encoding when code is kGrpcOk
  std::optional<core::Error> error;  // the failure otherwise
};

class GrpcQueryRouter : public proto::ServiceRegistrar {
 public:
  // The registry must outlive the router; it gives handler errors their gRPC codes.
  explicit GrpcQueryRouter(const ErrorRegistry& errors) : errors_(errors) {}
  GrpcQueryRouter(const GrpcQueryRouter&) = delete;
  GrpcQueryRouter& operator=(const GrpcQueryRouter&) = delete;

  // Registers every method of the service with `server` (not owned; the description must
  // outlive the router, as generated ones do). A path already taken: "query route %s is
  // already registered"; nothing of the service is then registered.
  core::Status Register(const proto::ServiceDesc& desc, proto::ServiceServer* server);
  void RegisterService(const proto::ServiceDesc& desc, proto::ServiceServer* server) override;
  const core::Status& Status() const { return status_; }

  bool HasRoute(std::string_view path) const { return routes_.contains(path); }
  std::vector<std::string> Paths() const;

  QueryAnswer Query(Context& ctx, std::string_view path, core::ByteView request) const;

 private:
  struct Route {
    const proto::MethodDesc* method;
    proto::ServiceServer* server;
  };
  const ErrorRegistry& errors_;
  std::map<std::string, Route, std::less<>> routes_;
  core::Status status_;
};

}  // namespace zelk::chain
