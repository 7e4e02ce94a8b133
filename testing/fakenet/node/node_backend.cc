/*
 * Answers the fake network's chain RPC, gateway and EVM requests from one ChainNode. Chain RPC
 * calls, whether in a JSON body or a URI, are first brought to the same method and params and then
 * share one dispatch. Gateway requests for broadcasts, transaction results, accounts and the
 * faucet are handled here; the others pass down a chain of route groups, where an empty reply
 * hands the request to the next. The log, faucet and shard services are optional, and their routes
 * depend on them. Reads() offers the same node to transaction building as a set of callbacks.
 */
#include "testing/fakenet/node/node_backend.h"

#include <iostream>

#include "platform/chain/utc_time.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "platform/proto/message.h"
#include "proto/cosmos/evm/feemarket/v1/query.zpb.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "testing/fakenet/node/fee_granter.h"
#include "testing/fakenet/node/node_download_routes.h"
#include "testing/fakenet/node/node_evm_routes.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/node/node_history_routes.h"
#include "testing/fakenet/node/node_intent_routes.h"
#include "testing/fakenet/node/node_staking_routes.h"
#include "testing/fakenet/node/node_state_routes.h"
#include "testing/fakenet/node/node_storage_routes.h"
#include "testing/fakenet/node/node_token_routes.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

constexpr int64_t kParseError = -32700;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInvalidParams = -32602;
constexpr int64_t kInternalError = -32603;
constexpr std::string_view kDenom = "wei";
// The application has no fee-market module; the node answers its parameters query with the
// gas price the scripted gateway's fee market quotes (47619047620 wei), as an 18-decimal fixed
// point, so that a miner pricing its transactions from -chain-rpc signs them.
constexpr std::string_view kFeeMarketParamsPath = "/cosmos.evm.feemarket.v1.Query/Params";
constexpr std::string_view kMinGasPriceScaled = "47619047620000000000000000000";
// The gas limit of a build that asks none. The node meters the modules' store reads and writes,
// and a storage intent with its shard hashes, assignments and reservations needs far more than
// the scripted builders' 200,000; this is the miner's own default limit per transaction.
constexpr uint64_t kNodeBuildGas = 2'000'000;

// Whole seconds in UTC, with zero-padded fields: 0 gives "1970-01-01T00:00:00Z".
std::string Rfc3339(int64_t unix_seconds) {
  const chain::UtcTime t = chain::UtcFromUnix(unix_seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", int(t.year), int(t.month),
                int(t.day), int(t.hour), int(t.minute), int(t.second));
  return buf;
}

json EventsJson(const std::vector<chain::Event>& events) {
  json out = json::array();
  for (const chain::Event& e : events) {
    json attrs = json::array();
    for (const auto& a : e.attributes) {
      attrs.push_back({{"key", a.key}, {"value", a.value}, {"index", a.index}});
    }
    out.push_back({{"type", e.type}, {"attributes", attrs}});
  }
  return out;
}

// "data" is left empty whatever the outcome; a refusal shows in the code, log and codespace.
json SubmitJson(const SubmitAnswer& a) {
  return {{"code", a.code}, {"data", ""}, {"log", a.log}, {"codespace", a.codespace},
          {"hash", a.hash}};
}

// Height and gas go out as decimal strings, as CometBFT's JSON writes 64-bit integers, while code
// and index stay numbers. A client that parses these fields relies on the difference.
json TxJson(const IncludedTx& t) {
  const chain::TxResult& r = t.result;
  return {{"hash", t.hash},
          {"height", std::to_string(t.height)},
          {"index", t.index},
          {"tx_result",
           {{"code", r.code},
            {"data", ""},
            {"log", r.log},
            {"codespace", r.codespace},
            {"gas_wanted", std::to_string(r.gas_wanted)},
            {"gas_used", std::to_string(r.gas_used)},
            {"events", EventsJson(r.events)}}},
          {"tx", core::Base64Encode(t.tx_bytes)}};
}

// A transaction's bytes from "0x<hex>" (the URI form) or base64 (the JSON-RPC form).
std::optional<core::Bytes> TxParam(const std::string& text) {
  // The prefix alone picks the decoder, and a bad "0x" text is not tried again as base64. Hex
  // without the prefix is read as base64: "abcd" gives three bytes, not two.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    auto bytes = core::HexDecode(text.substr(2));
    return bytes ? std::optional(*bytes) : std::nullopt;
  }
  auto bytes = core::Base64DecodeStrict(text);
  return bytes ? std::optional(*bytes) : std::nullopt;
}

// A transaction hash as upper-case hex, from hex ("0x" optional) or base64 of 32 bytes.
std::optional<std::string> HashParam(std::string text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text = text.substr(2);
  // 32 bytes take 64 characters in hex and 44 in padded base64, so the length keeps the two forms
  // apart.
  if (text.size() == 64 && core::HexDecode(text)) return text;
  if (auto bytes = core::Base64DecodeStrict(text); bytes && bytes->size() == 32) {
    return core::HexEncode(*bytes);
  }
  return std::nullopt;
}

// A bech32 or "0x" account address, or nothing.
std::optional<chain::AccAddress> AddressFrom(std::string_view text) {
  auto address = ParseAccountAddress(text);
  return address ? std::optional(*address) : std::nullopt;
}

}  // namespace

// Chain RPC requests get a reply in all cases, while a gateway request may come back empty, which
// leaves it unanswered here. A service that is neither of the two is treated as EVM.
std::optional<FakeReply> NodeBackend::Answer(Service service, const RouteMatch& match,
                                             const FakeRequest& request) {
  if (service == Service::kChainRpc) return AnswerRpc(match, request);
  if (service == Service::kGateway) return AnswerGateway(match, request);
  return AnswerNodeEvm(*node_, request);
}

FakeReply NodeBackend::AnswerRpc(const RouteMatch& match, const FakeRequest& request) {
  ChainNode& node = *node_;
  // Answered before any method is worked out, because this route carries neither a body nor
  // parameters. The id of -1 is the one CometBFT gives to calls made by URI.
  if (match.route == "GET /status") {
    return JsonReply(200, {{"jsonrpc", "2.0"},
                           {"id", -1},
                           {"result",
                            {{"node_info", {{"network", node.ChainId()}, {"moniker", "fakenet"}}},
                             {"sync_info",
                              {{"latest_block_height", std::to_string(node.Height())},
                               {"latest_block_time", Rfc3339(node.BlockTime())},
                               {"catching_up", false}}}}}});
  }
  std::string method;
  // Stays -1 for URI calls and for a body without an id, so the error replies below have an id to
  // carry in either case.
  json id = -1;
  json params = json::object();
  if (match.route == "POST /") {
    auto doc = core::ReadJson(request.body);
    if (!doc || !doc->is_object()) return RpcError(-1, kParseError, "Parse error. Invalid JSON");
    // The id is copied as whatever JSON it was, number or string, and is read before the method is
    // checked, so that a "Method not found" reply can already carry it.
    if (doc->contains("id")) id = json::parse((*doc)["id"].dump());
    if (!doc->contains("method") || !(*doc)["method"].is_string()) {
      return RpcError(id, kMethodNotFound, "Method not found");
    }
    method = (*doc)["method"].get<std::string>();
    if (doc->contains("params")) params = json::parse((*doc)["params"].dump());
    // Parameters must be named: an array or a null is refused here, while a body with no "params"
    // at all keeps the empty object and goes on.
    if (!params.is_object()) return RpcError(id, kInvalidParams, "Invalid params");
  } else {
    const RequestTarget t = SplitTarget(request.target);
    method = match.narrow;
    // Query values are stored as JSON strings, the one type the text() helper below reads, so both
    // forms of a call meet the same checks.
    for (const auto& [key, value] : t.query) params[key] = value;
  }
  // A parameter that is missing or is not a string reads as empty text, so the methods below must
  // refuse empty input themselves where it matters.
  auto text = [&](const char* key) {
    return params.contains(key) && params[key].is_string() ? params[key].get<std::string>()
                                                           : std::string();
  };
  if (method == "abci_query") {
    // The path is checked here and not through text(), which would turn a missing path into an
    // empty one and send it on to the node.
    if (!params.contains("path") || !params["path"].is_string()) {
      return RpcError(id, kInvalidParams, "Invalid params");
    }
    auto data = core::HexDecode(text("data"));
    if (!data) return RpcError(id, kInvalidParams, "Invalid params: data is not hex");
    // Has to come before node.Query, since the application has no module to answer this path. The
    // data is not used, but it has already been decoded, so bad hex is refused for this path too.
    if (text("path") == kFeeMarketParamsPath) {
      cosmos::evm::feemarket::v1::QueryParamsResponse fees;
      fees.Params.MinGasPrice = core::BigInt(std::string(kMinGasPriceScaled));
      return RpcResult(id, {{"response",
                             {{"code", 0},
                              {"log", ""},
                              {"codespace", ""},
                              {"value", core::Base64Encode(*fees.Marshal())},
                              {"height", std::to_string(node.Height())}}}});
    }
    ChainNode::QueryResult q = node.Query(text("path"), *data);
    // A query the application refuses is still a successful RPC call: its code, log and codespace
    // travel inside "response". RPC errors are kept for malformed calls.
    return RpcResult(id, {{"response",
                           {{"code", q.abci_code},
                            {"log", q.answer.error ? q.answer.error->Text() : ""},
                            {"codespace", q.codespace},
                            {"value", core::Base64Encode(q.answer.value)},
                            {"height", std::to_string(node.Height())}}}});
  }
  if (method == "broadcast_tx_sync") {
    auto tx = TxParam(text("tx"));
    // Text that decodes to no bytes is refused along with text that does not decode, so the node
    // is not handed an empty transaction.
    if (!tx || tx->empty()) return RpcError(id, kInvalidParams, "Invalid params: tx");
    return RpcResult(id, SubmitJson(node.Submit(*tx)));
  }
  if (method == "tx") {
    auto hash = HashParam(text("hash"));
    if (!hash) return RpcError(id, kInvalidParams, "Invalid params: hash");
    auto included = node.FindTx(*hash);
    // A missing transaction is an internal error here, as in CometBFT, and not a result with a
    // code. Refused transactions are not looked up, unlike in the gateway's result route.
    if (!included) return RpcError(id, kInternalError, "tx (" + *hash + ") not found");
    return RpcResult(id, TxJson(*included));
  }
  return RpcError(id, kMethodNotFound, "Method not found");
}

std::optional<FakeReply> NodeBackend::AnswerGateway(const RouteMatch& match,
                                                    const FakeRequest& request) {
  ChainNode& node = *node_;
  const std::string& r = match.route;
  if (r == "POST /tx/broadcast") {
    auto doc = core::ReadJson(request.body);
    if (!doc || !doc->is_object()) return ErrorReply(400, "invalid JSON body");
    auto field = [&](const char* key) {
      auto it = doc->find(key);
      return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto tx = core::Base64DecodeStrict(field("tx_bytes"));
    if (!tx || tx->empty()) return ErrorReply(400, "tx_bytes must be non-empty base64");
    // The signature is optional: without one, or with one that is not a string, Submit gets an
    // empty string.
    const SubmitAnswer a = node.Submit(*tx, field("signature"));
    json answer = {{"code", a.code}, {"txhash", a.hash}};
    if (a.code != 0) {
      answer["log"] = a.log;
      answer["codespace"] = a.codespace;
    }
    // The HTTP status is 200 even when the node refused the transaction, so a client has to read
    // "code"; "log" and "codespace" are added for a non-zero code.
    return JsonReply(200, answer);
  }
  if (r == "GET /txs/{hash}/result") {
    const RequestTarget t = SplitTarget(request.target);
    // For /txs/AB12/result the segments are "txs", "AB12" and "result", so the hash is at index 1.
    // In the mempool route below one more segment precedes it, which puts it at index 2.
    const std::string hash = t.segments.size() > 1 ? t.segments[1] : "";
    // Inclusion is looked up before refusal, so a hash known to both is answered with its block
    // result. The refusal's reply has no height or gas, and a client can tell the two apart by
    // that.
    if (auto included = node.FindTx(hash)) {
      const chain::TxResult& res = included->result;
      return JsonReply(200, {{"code", res.code},
                             {"codespace", res.codespace},
                             {"log", res.log},
                             {"height", std::to_string(included->height)},
                             {"gas_used", std::to_string(res.gas_used)},
                             {"gas_wanted", std::to_string(res.gas_wanted)}});
    }
    if (auto refused = node.FindRefusal(hash)) {
      return JsonReply(200, {{"code", refused->code}, {"log", refused->log}});
    }
    return ErrorReply(404, "tx not found");
  }
  if (r == "GET /mempool/txs/{hash}") {
    const RequestTarget t = SplitTarget(request.target);
    const std::string hash = t.segments.size() > 2 ? t.segments[2] : "";
    // An unknown hash is not an error here: it answers 200 with "in_mempool" false, the same as a
    // transaction that has left the pool.
    return JsonReply(200, {{"in_mempool", node.IsWaiting(hash)}, {"txhash", hash}});
  }
  if (r == "GET /accounts/{addr}") {
    const RequestTarget t = SplitTarget(request.target);
    auto address = AddressFrom(t.segments.size() > 1 ? t.segments[1] : "");
    if (!address) return ErrorReply(404, "account not found");
    // The reply names the account in bech32 even when the request gave it in "0x" form.
    const std::string text = encoding::AccountAddressToBech32(*address);
    auto account = node.Account(*address);
    if (!account) return ErrorReply(404, "account not found");
    // The balance is turned into text inside the callback, so nothing tied to the state context
    // leaves it. An account without a coin of this denomination shows "0".
    const std::string balance = node.ReadState([&](app::ZelkApp& app, chain::Context& ctx) {
      auto coin = app.Bank().GetBalance(ctx, *address, kDenom);
      return coin ? coin->amount.String() : std::string("0");
    });
    // The wallet shows the count of the account's transactions (sent, received, fees paid).
    const size_t tx_count = services_.log ? services_.log->AccountTxs(*address, 0, 0).total : 0;
    // "nonce" is the account's sequence. It goes out as a string, like the account number, while
    // tx_count is a number and is 0 when there is no log.
    return JsonReply(200, {{"address", text},
                           {"account_number", std::to_string(account->account_number)},
                           {"nonce", std::to_string(account->sequence)},
                           {"balance", balance},
                           {"denom", std::string(kDenom)},
                           {"tx_count", tx_count}});
  }
  if (r == "POST /evm/") return AnswerNodeEvm(node, request);
  if (r == "POST /faucet") {
    // Without a faucet the request ends here with no reply; it is not offered to the route groups
    // below.
    if (!services_.faucet) return std::nullopt;
    return services_.faucet->Claim(node, request, node.BlockTime());
  }
  if (services_.log) {
    if (auto reply = AnswerNodeHistoryRoute(node, *services_.log, match, request)) return reply;
  }
  // The groups are tried in a fixed order and the first reply wins, so a route that two of them
  // answered would belong to the earlier one.
  if (auto reply = AnswerNodeStorageRoute(node, match, request)) return reply;
  if (auto reply = AnswerNodeStakingRoute(node, match, request)) return reply;
  if (auto reply = AnswerNodeTokenRoute(node, match, request)) return reply;
  if (auto reply = AnswerNodeIntentRoute(node, match, request, services_.reachable)) return reply;
  // Download routes need a source of shards; without one the request goes straight on to the state
  // routes.
  if (services_.shards) {
    if (auto reply =
            AnswerNodeDownloadRoute(node, services_.shards, match, request, layouts_.get())) {
      return reply;
    }
  }
  // Last in the chain: whatever this returns is the gateway's final answer.
  return AnswerNodeStateRoute(node, match, request);
}

// The callbacks capture their own copy of node_ and not the backend, so calling one does not reach
// back into this object.
ChainReads NodeBackend::Reads() {
  ChainReads reads;
  reads.default_gas = kNodeBuildGas;
  reads.account = [node = node_](const std::string& text)
      -> std::optional<cosmos::auth::v1beta1::BaseAccount> {
    auto address = AddressFrom(text);
    if (!address) return std::nullopt;
    // The sequence for a new transaction comes from NextAccount, whereas GET /accounts/{addr}
    // reports the one from Account.
    auto account = node->NextAccount(*address);
    if (!account) return std::nullopt;
    cosmos::auth::v1beta1::BaseAccount base;
    base.Address = encoding::AccountAddressToBech32(*address);
    base.AccountNumber = account->account_number;
    base.Sequence = account->sequence;
    return base;
  };
  reads.agent_public_key = [node = node_](const std::string& agent) -> std::optional<std::string> {
    agentkey::v1::QueryAgentKeyRequest request;
    request.Address = agent;
    auto bytes = request.Marshal();
    if (!bytes) return std::nullopt;
    // Goes through the same query entry as abci_query, with a protobuf-encoded request. A non-zero
    // code and a reply that does not decode both end as no key.
    ChainNode::QueryResult q = node->Query("/zelk.agentkey.v1.Query/AgentKey", *bytes);
    agentkey::v1::QueryAgentKeyResponse response;
    if (q.answer.code != 0 || !proto::UnmarshalFresh(response, q.answer.value)) return std::nullopt;
    return response.Key.PublicKey;
  };
  reads.fee_granter = [node = node_](const std::string& agent,
                                     const std::vector<zelk::wkt::Any>& inner,
                                     const core::BigInt& fee) -> std::optional<std::string> {
    auto address = AddressFrom(agent);
    auto coins = chain::Coins::Of("wei", chain::Int::FromBigInt(fee).value_or(chain::Int()));
    // No granter is the answer in three cases: the agent's address does not parse, the fee cannot
    // be made into coins, or the search below finds none.
    if (!address || !coins) return std::nullopt;
    // The search runs inside ReadState because it needs the application and a context to read
    // from; what comes out is the granter's address or nothing.
    auto granter = node->ReadState([&](app::ZelkApp& app, chain::Context& ctx) {
      return AgentFeeGranter(app, ctx, *address, inner, *coins);
    });
    if (!granter) return std::nullopt;
    return encoding::AccountAddressToBech32(*granter);
  };
  return reads;
}

}  // namespace zelk::fakenet
