/*
 * Builds the replies that the fake services share: JSON bodies, plain-text refusals, JSON-RPC
 * envelopes and the replies of injected faults. The JSON forms all end in JsonReply, so their
 * encoding is decided in one place.
 */
#include <unistd.h>

#include <string>

#include "platform/core/go_json.h"
#include "platform/core/json_reader.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

// The body owns its descriptor; a negative one means that there is nothing to close.
FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

std::string_view ServiceName(Service s) {
  switch (s) {
    case Service::kGateway:
      return "gateway";
    case Service::kChainRpc:
      return "chain-rpc";
    case Service::kEvmRpc:
      return "evm-rpc";
  }
  return "unknown";
}

FakeReply JsonReply(int status, const nlohmann::json& body) {
  return {status, "application/json", core::GoJson(body) + "\n"};
}

FakeReply ErrorReply(int status, std::string_view message) {
  return JsonReply(status, {{"error", std::string(message)}});
}

FakeReply NotFoundReply() { return {404, "text/plain; charset=utf-8", "404 page not found\n"}; }

FakeReply MethodNotAllowedReply() {
  return {405, "text/plain; charset=utf-8", "Method Not Allowed\n"};
}

nlohmann::json RpcIdOf(std::string_view body) {
  auto doc = core::ReadJson(body);
  // A body that is unreadable or no object gets -1 too, so an error can still be answered. An "id"
  // that is present is echoed with its own type, null included.
  if (!doc || !doc->is_object() || !doc->contains("id")) return -1;
  return nlohmann::json((*doc)["id"]);
}

FakeReply RpcResult(const nlohmann::json& id, nlohmann::json result) {
  return JsonReply(200, {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

FakeReply RpcError(const nlohmann::json& id, int64_t code, std::string_view message) {
  // The failure is told in the body alone; the HTTP status stays 200.
  return JsonReply(200, {{"jsonrpc", "2.0"},
                         {"id", id},
                         {"error", {{"code", code}, {"message", std::string(message)}}}});
}

// When several faults are set the first in this order wins: HTTP status, malformed body, RPC
// error, ABCI failure.
std::optional<FakeReply> FaultReply(const Fault& fault, const FakeRequest& request) {
  if (fault.http_status != 0) {
    return FakeReply{fault.http_status, "text/plain; charset=utf-8", fault.body};
  }
  if (fault.malformed) return FakeReply{200, "application/json", std::string(kMalformedBody)};
  if (fault.rpc_error) {
    return RpcError(RpcIdOf(request.body), fault.rpc_error->code, fault.rpc_error->message);
  }
  if (fault.abci_failure) {
    // An ABCI failure travels inside a successful JSON-RPC result, unlike the RPC error above.
    return RpcResult(RpcIdOf(request.body),
                     {{"response",
                       {{"code", fault.abci_failure->code}, {"log", fault.abci_failure->log}}}});
  }
  return std::nullopt;
}

}  // namespace zelk::fakenet
