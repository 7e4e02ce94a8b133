// The routes of the three fake services, as pure functions of a request and the state (which
// the caller holds locked).
//
// A route resolves first (pattern and, for the JSON-RPC services, the call's narrower key) so
// that faults can be looked up before any answer is built.
#pragma once

#include <optional>
#include <string>

#include "testing/fakenet/chain_state.h"
#include "testing/fakenet/evm_state.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/fault.h"
#include "testing/fakenet/gateway_state.h"

namespace zelk::fakenet {

struct RouteMatch {
  // The route pattern ("GET /miners/{addr}"), empty when no route matches.
  std::string route;
  // The ABCI path or JSON-RPC method of a call; empty otherwise.
  std::string narrow;
  // A reply for a request that matched no route (404, 405).
  std::optional<FakeReply> refusal;
};

RouteMatch MatchGatewayRoute(const FakeRequest& request);
RouteMatch MatchChainRoute(const FakeRequest& request);
RouteMatch MatchEvmRoute(const FakeRequest& request);

// A broadcast reads and includes into the node's accounts as well (gateway_state.h).
FakeReply AnswerGateway(GatewayState& state, ChainState& chain, const RouteMatch& match,
                        const FakeRequest& request);
FakeReply AnswerChain(ChainState& state, const RouteMatch& match, const FakeRequest& request);
FakeReply AnswerEvm(EvmState& state, const RouteMatch& match, const FakeRequest& request);

// The reply a fault gives instead of the route's answer, or nothing for a delay alone.
std::optional<FakeReply> FaultReply(const Fault& fault, const FakeRequest& request);

// Shared forms: JSON written as Go writes it with a line feed, Go's mux refusals.
FakeReply JsonReply(int status, const nlohmann::json& body);
// {"error": message} with `status`.
FakeReply ErrorReply(int status, std::string_view message);
FakeReply NotFoundReply();
FakeReply MethodNotAllowedReply();
// JSON-RPC 2.0's error codes.
inline constexpr int64_t kRpcParseError = -32700;
inline constexpr int64_t kRpcMethodNotFound = -32601;
inline constexpr int64_t kRpcInvalidParams = -32602;
// The "id" of a JSON-RPC request body, or -1 when it has none.
nlohmann::json RpcIdOf(std::string_view body);
// {"jsonrpc":"2.0","id":id,"result":result} and {"jsonrpc":"2.0","id":id,"error":{...}}.
FakeReply RpcResult(const nlohmann::json& id, nlohmann::json result);
FakeReply RpcError(const nlohmann::json& id, int64_t code, std::string_view message);

}  // namespace zelk::fakenet
