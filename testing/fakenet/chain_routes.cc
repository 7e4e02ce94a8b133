// The fake CometBFT RPC:
//   GET  /status   {"jsonrpc":"2.0","id":-1,"result":{"node_info":{"network":...},
//                   "sync_info":{"latest_block_height":"<h>","catching_up":false}}}
//   POST /         JSON-RPC 2.0 "abci_query" with params {path, data (hex), prove}; the answer
//                  {"result":{"response":{"code":0,"log":"","value":"<base64>","height":"<h>"}}}
//                  carries the protobuf answer of the query path from the state.
//   GET  /broadcast_tx_sync, /tx, and the JSON-RPC methods of the same names: served by the
//                  node mode; the scripted node answers "Method not found".
#include <functional>
#include <string>
#include <vector>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/proto/message.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"
#include "proto/cosmos/bank/v1beta1/query.zpb.h"
#include "proto/cosmos/evm/feemarket/v1/query.zpb.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// The code and log of an ABCI answer for an absent record, as the chain's query services give
// it (codespace "sdk", not found).
constexpr uint32_t kNotFoundCode = 38;
// JSON-RPC's own error codes.

struct Answer {
  // 0 goes with a filled `value`. Any other code goes with a log and an empty value, and still
  // travels inside a successful JSON-RPC result.
  uint32_t code = 0;
  std::string log;
  core::Bytes value;
};

Answer Encoded(const proto::Message& m) { return {0, "", m.Marshal().value()}; }
Answer NotFound(std::string log) { return {kNotFoundCode, std::move(log), {}}; }

// Drops the codec's error: Query turns false into an empty optional, and the client sees only that
// the request does not decode. Empty data is a valid encoding and gives a request with default
// fields.
template <typename Req>
bool DecodeRequest(const core::Bytes& data, Req& req) {
  return proto::UnmarshalFresh(req, data).has_value();
}

// The items that `keep` accepts, from the offset on, at most `limit` (0: all) of them into
// `out`; whether more were left.
template <typename T, typename Keep>
bool PageOf(const std::vector<T>& items, uint32_t offset, uint32_t limit, std::vector<T>& out,
            const Keep& keep) {
  // With five accepted items, offset 1 and limit 2, the first is skipped, the second and third are
  // taken, and the fourth finds the page full, so the result is true. With offset 3 the last two
  // are taken and the loop ends with false. `out` has to start empty, because its size is what is
  // held against the limit.
  uint32_t skipped = 0;
  for (const T& item : items) {
    if (!keep(item)) continue;
    // The offset counts accepted items, not positions in the list, so pages of a filtered query
    // join without gaps.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    // Tested only after `keep`, so leftover items that the filter rejects don't make the page
    // count as truncated.
    if (limit != 0 && out.size() == limit) return true;
    out.push_back(item);
  }
  return false;
}

// Has three outcomes: nothing when the request bytes don't decode, which AnswerChain reports as a
// JSON-RPC error; an Answer with a nonzero code for a refusal by the chain; and code 0 with the
// encoded response. It only reads the state, and looks records up with find so that a query adds
// no entries.
std::optional<Answer> Query(ChainState& s, const std::string& path, const core::Bytes& data) {
  if (path == "/zelk.storage.Query/IntentView") {
    storage::QueryIntentViewRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryIntentViewResponse resp;
    // An unknown intent isn't an error: the answer has code 0 and Intent stays unset. MinerView
    // does the same for miners.
    if (auto it = s.intents.find(req.IntentId); it != s.intents.end()) resp.Intent = it->second;
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/MinerView") {
    storage::QueryMinerViewRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryMinerViewResponse resp;
    if (auto it = s.miners.find(req.MinerAddress); it != s.miners.end()) resp.Miner = it->second;
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/Miners") {
    storage::QueryMinersRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryMinersResponse resp;
    std::vector<storage::MinerView> all;
    // Copied into a vector because PageOf takes one. The pages follow the iteration order of
    // `miners`, so offsets fit together between calls only while the set of miners stays the same.
    for (const auto& [address, miner] : s.miners) all.push_back(miner);
    resp.Truncated = PageOf(all, req.Offset, req.Limit, resp.Miners,
                            [](const storage::MinerView&) { return true; });
    // The size of this page, not the total; Truncated tells whether more is left.
    resp.Returned = uint32_t(resp.Miners.size());
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/MiningRewards") {
    storage::QueryMiningRewardsRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryMiningRewardsResponse resp;
    if (auto it = s.rewards.find(req.MinerAddress); it != s.rewards.end()) {
      resp.Rewards = it->second;
    }
    return Encoded(resp);
  }
  if (path == "/zelk.agentkey.v1.Query/AgentKey") {
    agentkey::v1::QueryAgentKeyRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    auto it = s.agent_keys.find(req.Address);
    // Unlike the intent and miner views, a missing key is refused with code 38.
    if (it == s.agent_keys.end()) return NotFound("agent key " + req.Address + ": not found");
    agentkey::v1::QueryAgentKeyResponse resp;
    resp.Key = it->second;
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/RepairTasks") {
    storage::QueryRepairTasksRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryRepairTasksResponse resp;
    resp.Truncated = PageOf(s.repair_tasks, req.Offset, req.Limit, resp.Tasks,
                            [&](const storage::RepairTaskView& task) {
                              // An empty filter accepts everything and set filters must all match:
                              // a request with only IntentId set gets that intent's tasks in
                              // whatever status.
                              return (req.Status.empty() || task.Status == req.Status) &&
                                     (req.IntentId.empty() || task.IntentId == req.IntentId);
                            });
    resp.Returned = uint32_t(resp.Tasks.size());
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/RepairTask") {
    storage::QueryRepairTaskRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryRepairTaskResponse resp;
    for (const auto& task : s.repair_tasks) {
      // The loop runs to the end, so if an id occurs twice the later task is returned; with no
      // match Task stays unset under code 0.
      if (task.TaskId == req.TaskId) resp.Task = task;
    }
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/DeleteTasks") {
    storage::QueryDeleteTasksRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryDeleteTasksResponse resp;
    // Here a limit of 0 means 256, whereas the miner and repair queries pass 0 on as "all". With
    // 300 matching tasks and no limit, 256 come back and Truncated is true.
    resp.Truncated = PageOf(s.delete_tasks, req.Offset, req.Limit == 0 ? 256 : req.Limit,
                            resp.Tasks, [&](const storage::DeleteTaskView& task) {
                              return (req.MinerAddress.empty() ||
                                      task.MinerAddress == req.MinerAddress) &&
                                     (req.Status.empty() || task.Status == req.Status);
                            });
    resp.Returned = static_cast<uint32_t>(resp.Tasks.size());
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/Params") {
    // The request has nothing to select by, so `data` isn't decoded and malformed bytes don't
    // cause an error.
    storage::QueryParamsResponse resp;
    resp.Params = s.params;
    return Encoded(resp);
  }
  if (path == "/zelk.storage.Query/Receipts") {
    storage::QueryReceiptsRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    storage::QueryReceiptsResponse resp;
    if (auto it = s.receipts.find(req.IntentId); it != s.receipts.end()) {
      resp.Receipts = it->second;
    }
    return Encoded(resp);
  }
  if (path == "/cosmos.bank.v1beta1.Query/Balance") {
    cosmos::bank::v1beta1::QueryBalanceRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    cosmos::bank::v1beta1::QueryBalanceResponse resp;
    // Filled in before the lookup, so Balance is present even for an address without funds.
    auto& coin = resp.Balance.Emplace();
    coin.Denom = req.Denom;
    auto it = s.balances.find({req.Address, req.Denom});
    // A missing balance reads as 0 of the requested denomination, not as an absent record.
    coin.Amount = it == s.balances.end() ? core::BigInt(0) : it->second;
    return Encoded(resp);
  }
  if (path == "/cosmos.auth.v1beta1.Query/Account") {
    cosmos::auth::v1beta1::QueryAccountRequest req;
    if (!DecodeRequest(data, req)) return std::nullopt;
    auto it = s.accounts.find(req.Address);
    if (it == s.accounts.end()) return NotFound("account " + req.Address + " not found");
    cosmos::auth::v1beta1::QueryAccountResponse resp;
    // The account travels as an Any: the type URL tells the reader which message the bytes in
    // Value encode.
    auto& any = resp.Account.Emplace();
    any.TypeUrl = "/cosmos.auth.v1beta1.BaseAccount";
    any.Value = it->second.Marshal().value();
    return Encoded(resp);
  }
  if (path == "/cosmos.evm.feemarket.v1.Query/Params") {
    cosmos::evm::feemarket::v1::QueryParamsResponse resp;
    resp.Params = s.fee_market;
    return Encoded(resp);
  }
  // An unknown path is an answer with its own code, not an empty optional, so the client gets a
  // result and not "Invalid params".
  return Answer{6, "unknown query path " + path, {}};
}

}  // namespace

// Sorts a request into a route without touching the state. When the third part holds a reply, the
// request is already settled; otherwise the first part is the route that AnswerChain tests, and
// the second tells apart requests sharing a route.
RouteMatch MatchChainRoute(const FakeRequest& request) {
  // Cuts off the query string. Without a '?' find gives npos, and substr then keeps the whole
  // target.
  std::string path = request.target.substr(0, request.target.find('?'));
  if (path == "/status") {
    if (request.method != "GET" && request.method != "HEAD") return {"", "", MethodNotAllowedReply()};
    return {"GET /status", "", std::nullopt};
  }
  if (path == "/broadcast_tx_sync" || path == "/tx") {
    if (request.method != "GET" && request.method != "HEAD") return {"", "", MethodNotAllowedReply()};
    // HEAD shares the GET label. "/tx" becomes route "GET /tx" with "tx" as the second part.
    return {"GET " + path, path.substr(1), std::nullopt};
  }
  if (path == "/") {
    if (request.method != "POST") return {"", "", MethodNotAllowedReply()};
    std::string narrow;
    // A body that can't be read still matches, with an empty second part; AnswerChain reports the
    // parse error.
    if (auto doc = core::ReadJson(request.body); doc && doc->is_object()) {
      auto params = doc->find("params");
      auto method = doc->find("method");
      // The query path wins over the method, since every ABCI query has the same method: a params
      // query gives "/zelk.storage.Query/Params", while a call without a path gives its method
      // name.
      if (params != doc->end() && params->is_object() && params->contains("path") &&
          (*params)["path"].is_string()) {
        narrow = (*params)["path"].get<std::string>();
      } else if (method != doc->end() && method->is_string()) {
        narrow = method->get<std::string>();
      }
    }
    return {"POST /", narrow, std::nullopt};
  }
  return {"", "", NotFoundReply()};
}

FakeReply AnswerChain(ChainState& state, const RouteMatch& match, const FakeRequest& request) {
  if (match.route == "GET /status") {
    return JsonReply(200, {{"jsonrpc", "2.0"},
                           {"id", -1},
                           {"result",
                            {{"node_info", {{"network", state.network}, {"moniker", "fakenet"}}},
                             {"sync_info",
                              {{"latest_block_height", std::to_string(state.height)},
                               {"catching_up", false}}}}}});
  }
  // Transactions are the node mode's (node/node_backend.h); the scripted node takes none.
  if (match.route != "POST /") return RpcError(-1, kRpcMethodNotFound, "Method not found");
  // Parsed again because the match keeps only one string of the body.
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return RpcError(-1, kRpcParseError, "Parse error. Invalid JSON");
  // The client's id is echoed in whatever JSON type it came; without one, -1 stands in, as it does
  // for a body that can't be parsed.
  const json id = doc->contains("id") ? json((*doc)["id"]) : json(-1);
  if (!doc->contains("method") || (*doc)["method"] != "abci_query") {
    return RpcError(id, kRpcMethodNotFound, "Method not found");
  }
  const json params = doc->contains("params") ? json((*doc)["params"]) : json::object();
  // `params` is const, and operator[] on a const json must not be given a missing key, so contains
  // comes first. Missing params became an empty object above and fail here for want of a path.
  if (!params.is_object() || !params.contains("path") || !params["path"].is_string()) {
    return RpcError(id, kRpcInvalidParams, "Invalid params");
  }
  core::Bytes data;
  // Absent data, or data that isn't a string, leaves `data` empty, which queries a default
  // request. The text "0a0161" becomes three bytes, a request whose field 1 is "a".
  if (params.contains("data") && params["data"].is_string()) {
    auto bytes = core::HexDecode(params["data"].get<std::string>());
    if (!bytes) return RpcError(id, kRpcInvalidParams, "Invalid params: data is not hex");
    data = std::move(*bytes);
  }
  auto answer = Query(state, params["path"].get<std::string>(), data);
  if (!answer) return RpcError(id, kRpcInvalidParams, "Invalid params: request does not decode");
  // A refusal such as code 38 also takes this way, so clients have to look at `code` and not only
  // at the JSON-RPC error. The value is base64 because JSON can't hold raw protobuf bytes, and the
  // height is sent as text.
  return RpcResult(id, {{"response",
                         {{"code", answer->code},
                          {"log", answer->log},
                          {"value", core::Base64Encode(answer->value)},
                          {"height", std::to_string(state.height)}}}});
}

}  // namespace zelk::fakenet
