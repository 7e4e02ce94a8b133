// The fake Ethereum JSON-RPC (POST /, JSON-RPC 2.0), numbers as "0x" hexadecimal quantities:
//   eth_chainId                      the chain id
//   eth_gasPrice                     the gas price
//   eth_getTransactionCount [a, b]   the nonce of address a (any block tag)
//   eth_sendRawTransaction [raw]     records raw, answers its Keccak-256 hash (or a lost answer)
//   eth_getTransactionByHash [h]     {hash, input, blockNumber} or null
//   eth_getTransactionReceipt [h]    {transactionHash, status, blockNumber, gasUsed} or null
#include <string>

#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/hash.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

constexpr int64_t kParseError = -32700;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInvalidParams = -32602;

std::string Quantity(const core::BigInt& v) {
  if (v == 0) return "0x0";
  std::string hex;
  core::BigInt x = v;
  while (x > 0) {
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<int>(x % 16)]);
    x /= 16;
  }
  return "0x" + hex;
}

std::optional<std::string> TextParam(const json& params, size_t i) {
  if (!params.is_array() || params.size() <= i || !params[i].is_string()) return std::nullopt;
  return params[i].get<std::string>();
}

std::optional<core::Bytes> HexData(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return std::nullopt;
  text.remove_prefix(2);
  auto bytes = core::HexDecode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

RouteMatch MatchEvmRoute(const FakeRequest& request) {
  std::string path = request.target.substr(0, request.target.find('?'));
  if (path != "/") return {"", "", NotFoundReply()};
  if (request.method != "POST") return {"", "", MethodNotAllowedReply()};
  std::string narrow;
  if (auto doc = core::ReadJson(request.body);
      doc && doc->is_object() && doc->contains("method") && (*doc)["method"].is_string()) {
    narrow = (*doc)["method"].get<std::string>();
  }
  return {"POST /", narrow, std::nullopt};
}

FakeReply AnswerEvm(EvmState& state, const RouteMatch&, const FakeRequest& request) {
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return RpcError(nullptr, kParseError, "parse error");
  const json id = doc->contains("id") ? json((*doc)["id"]) : json(nullptr);
  const std::string method =
      doc->contains("method") && (*doc)["method"].is_string() ? (*doc)["method"].get<std::string>()
                                                              : std::string();
  const json params = doc->contains("params") ? json((*doc)["params"]) : json::array();
  if (method == "eth_chainId") return RpcResult(id, Quantity(state.chain_id));
  if (method == "eth_gasPrice") return RpcResult(id, Quantity(state.gas_price));
  if (method == "eth_getTransactionCount") {
    auto address = TextParam(params, 0);
    if (!address) return RpcError(id, kInvalidParams, "missing address");
    auto it = state.nonces.find(LowerAscii(*address));
    return RpcResult(id, Quantity(it == state.nonces.end() ? 0 : it->second));
  }
  if (method == "eth_sendRawTransaction") {
    auto raw_text = TextParam(params, 0);
    auto raw = raw_text ? HexData(*raw_text) : std::nullopt;
    if (!raw || raw->empty()) return RpcError(id, kInvalidParams, "invalid raw transaction");
    const std::string hash = "0x" + core::HexEncode(eth::Keccak256(*raw));
    EvmTransaction tx{*raw, 0, state.next_succeeds};
    if (state.mine_at_once) tx.block_number = ++state.block_number;
    state.transactions[hash] = std::move(tx);
    if (state.lost_send_answers > 0) {
      --state.lost_send_answers;
      return FakeReply{502, "text/plain", "bad gateway"};
    }
    return RpcResult(id, hash);
  }
  if (method == "eth_getTransactionByHash" || method == "eth_getTransactionReceipt") {
    auto hash = TextParam(params, 0);
    if (!hash) return RpcError(id, kInvalidParams, "missing hash");
    auto it = state.transactions.find(LowerAscii(*hash));
    if (it == state.transactions.end()) return RpcResult(id, nullptr);
    const EvmTransaction& tx = it->second;
    const json block = tx.block_number ? json(Quantity(tx.block_number)) : json(nullptr);
    if (method == "eth_getTransactionByHash") {
      return RpcResult(id, {{"hash", it->first},
                            {"input", "0x" + core::HexEncode(tx.raw)},
                            {"blockNumber", block}});
    }
    if (!tx.block_number) return RpcResult(id, nullptr);
    return RpcResult(id, {{"transactionHash", it->first},
                          {"status", tx.succeeded ? "0x1" : "0x0"},
                          {"blockNumber", block},
                          {"gasUsed", "0x5208"}});
  }
  return RpcError(id, kMethodNotFound, "the method " + method + " does not exist/is not available");
}

}  // namespace zelk::fakenet
