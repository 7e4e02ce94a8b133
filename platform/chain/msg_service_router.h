// The message router: the handler of each transaction message type, by type URL, registered
// from the generated Msg service descriptions (proto::ServiceDesc) with their servers.
//
// A handler runs a message of its type on the context it is given and gives the method's
// response. Modules reach each other's handlers through Handler() (a cross-module call runs on
// the caller's context, so its writes share the caller's fate). Dispatch() is the transaction
// runner's entry: it decodes a packed message through the interface registry and runs its
// handler on a branch of the context, written into the context only when the handler
// succeeds.
//
// Handlers live in an ordered map by type URL; nothing here depends on the order of an
// unordered container.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/interface_registry.h"
#include "platform/chain/signer_run.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "platform/proto/service.h"
#include "proto/google/protobuf/any.zpb.h"

namespace zelk::chain {

class Context;

using MsgHandler =
    std::function<core::Result<std::unique_ptr<proto::Message>>(Context&, const proto::Message&)>;

class MsgServiceRouter : public proto::ServiceRegistrar {
 public:
  // The registry must outlive the router; it resolves the type URLs of packed messages.
  explicit MsgServiceRouter(const InterfaceRegistry& registry) : registry_(registry) {}
  MsgServiceRouter(const MsgServiceRouter&) = delete;
  MsgServiceRouter& operator=(const MsgServiceRouter&) = delete;

  // Registers every method of the service with `server` (not owned). Errors, after which
  // nothing of the service is registered:
  //   "type_url %s has not been registered yet. Before calling RegisterService, you must
  //    register all interfaces by calling the RegisterInterfaces method on module.BasicManager"
  //   "msg service %s has a handler for %s already registered" (a second handler for a type)
  //   "%s has no signer option" (a transaction message must name its signer fields)
  core::Status Register(const proto::ServiceDesc& desc, proto::ServiceServer* server);
  // The registrar face of Register for generated RegisterMsgServer(): the first failure is
  // kept and reported by Status().
  void RegisterService(const proto::ServiceDesc& desc, proto::ServiceServer* server) override;
  const core::Status& Status() const { return status_; }

  // The registry that resolves packed messages.
  const InterfaceRegistry& Registry() const { return registry_; }

  // The handler of a type URL or of a message's type, or nullptr.
  const MsgHandler* Handler(std::string_view type_url) const;
  const MsgHandler* Handler(const proto::Message& msg) const;
  // The signer field names of a registered type URL, or nullptr.
  const std::vector<std::string>* SignerFieldsOf(std::string_view type_url) const;
  // Registered type URLs in ascending order.
  std::vector<std::string> TypeUrls() const;

  // Decodes `any` (it must be a transaction message of the registry) and runs its handler on
  // a branch of `ctx`. Errors: the decoding's; "unrecognized message type: %s: unknown
  // request" (sdk 6) without a handler; the handler's, unchanged (the branch is then dropped).
  core::Result<std::unique_ptr<proto::Message>> Dispatch(Context& ctx,
                                                         const zelk::wkt::Any& any) const;
  // The same for a decoded message.
  core::Result<std::unique_ptr<proto::Message>> Dispatch(Context& ctx,
                                                         const proto::Message& msg) const;

  // Runs `msg` on behalf of the account `signer` (its 20 address bytes), which must be the
  // message's one signer, after `gates`; signer_run.h has the steps and where events go.
  std::expected<SignerRunResult, SignerRunFailure> RunAsSigner(
      Context& ctx, core::ByteView signer, const proto::Message& msg,
      std::span<const MsgGate> gates = {}) const;

 private:
  struct Route {
    MsgHandler handler;
    std::vector<std::string> signer_fields;
  };
  const InterfaceRegistry& registry_;
  std::map<std::string, Route, std::less<>> routes_;
  core::Status status_;
};

}  // namespace zelk::chain
