// The fake Ethereum JSON-RPC (POST /, JSON-RPC 2.0), numbers as "0x" hexadecimal quantities:
//   eth_chainId                      the chain id
//   eth_gasPrice                     the gas price
//   eth_getTransactionCount [a, b]   the nonce of address a ("pending": held transactions too)
//   eth_sendRawTransaction [raw]     records raw, answers its Keccak-256 hash (or a lost answer);
//                                    a same-nonce replacement must raise both fees by 10 %
//   eth_getTransactionByHash [h]     {hash, input, blockNumber} or null
//   eth_getTransactionReceipt [h]    {transactionHash, status, blockNumber, gasUsed} or null
#include <algorithm>
#include <array>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/eth/signed_tx.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Divides by 16 and puts each remainder in front, so there are no leading zeros: 62026 leaves 10,
// 4, 2 and 15, which reads "0xf24a". Zero is answered apart because the loop would not run for it
// and would leave a bare "0x"; for the same reason v must not be negative.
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

// Gives nothing when params is no array, is too short or holds another type at i, so a caller can
// treat all three as one missing parameter.
std::optional<std::string> TextParam(const json& params, size_t i) {
  if (!params.is_array() || params.size() <= i || !params[i].is_string()) return std::nullopt;
  return params[i].get<std::string>();
}

// The prefix is required: digits without it give nothing, as does text that does not decode.
std::optional<core::Bytes> HexData(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return std::nullopt;
  text.remove_prefix(2);
  auto bytes = core::HexDecode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The sender, nonce, fees, recipient and call data of a signed transaction; nothing for other
// bytes.
std::optional<EvmTransaction> ReadSignedTx(const core::Bytes& raw) {
  auto decoded = eth::DecodeSignedTx(raw);
  if (!decoded) return std::nullopt;
  EvmTransaction tx;
  // Lower case, because PendingNonce and the replacement check compare senders as plain text. The
  // caller fills in raw, succeeded and block_number.
  tx.from = eth::LowerHex(decoded->from);
  tx.nonce = decoded->nonce;
  tx.tip = decoded->max_priority_fee_per_gas;
  tx.fee_cap = decoded->max_fee_per_gas;
  tx.to = decoded->to;
  tx.data = decoded->data;
  return tx;
}

// A pool replacement must raise a fee by at least 10 % and by at least 1 wei.
bool RaisedEnough(const core::BigInt& now, const core::BigInt& before) {
  // Whole numbers avoid rounding: from 1000, a fee of 1100 passes (110000 >= 110000) and 1099 does
  // not. The first test matters when before is 0, where the second alone would accept another 0.
  return now > before && now * 100 >= before * 110;
}

// The address must already be lower case. Transactions come in hash order, so n is raised at each
// nonce that reaches it. Mined ones count too and gaps are not looked for: a scripted count of 3
// with nonces 3 and 7 held gives 8.
uint64_t PendingNonce(const EvmState& state, const std::string& address) {
  auto it = state.nonces.find(address);
  uint64_t n = it == state.nonces.end() ? 0 : it->second;
  for (const auto& [hash, tx] : state.transactions) {
    if (tx.from == address && tx.nonce >= n) n = tx.nonce + 1;
  }
  return n;
}

}  // namespace

// The route and the narrower method name are the keys under which FakeNet looks up faults. A body
// that cannot be read still matches, with an empty narrow key, so that AnswerEvm reports the parse
// error.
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

// FakeNet::Handle calls this with its lock held, so the check, replacement and storing of a sent
// transaction are one step to other requests. A body that is not a single object, such as a batch
// array, is answered as a parse error with a null id.
FakeReply AnswerEvm(EvmState& state, const RouteMatch&, const FakeRequest& request) {
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return RpcError(nullptr, kRpcParseError, "parse error");
  const json id = doc->contains("id") ? json((*doc)["id"]) : json(nullptr);
  const std::string method =
      doc->contains("method") && (*doc)["method"].is_string() ? (*doc)["method"].get<std::string>()
                                                              : std::string();
  const json params = doc->contains("params") ? json((*doc)["params"]) : json::array();
  if (method == "eth_chainId") return RpcResult(id, Quantity(state.chain_id));
  if (method == "eth_gasPrice") return RpcResult(id, Quantity(state.gas_price));
  if (method == "eth_getTransactionCount") {
    auto address = TextParam(params, 0);
    if (!address) return RpcError(id, kRpcInvalidParams, "missing address");
    const std::string account = LowerAscii(*address);
    // With another block tag, or none, only the scripted count is given. Sending a transaction
    // does not change that count, even when it gets a block at once.
    if (TextParam(params, 1) == "pending") return RpcResult(id, Quantity(PendingNonce(state, account)));
    auto it = state.nonces.find(account);
    return RpcResult(id, Quantity(it == state.nonces.end() ? 0 : it->second));
  }
  if (method == "eth_sendRawTransaction") {
    auto raw_text = TextParam(params, 0);
    auto raw = raw_text ? HexData(*raw_text) : std::nullopt;
    if (!raw || raw->empty()) return RpcError(id, kRpcInvalidParams, "invalid raw transaction");
    const std::string hash = "0x" + core::HexEncode(eth::Keccak256(*raw));
    // Bytes that do not decode are still stored under their hash. Their empty sender keeps them
    // out of the replacement check below.
    EvmTransaction tx = ReadSignedTx(*raw).value_or(EvmTransaction{});
    tx.raw = *raw;
    // Fixed at sending: a later change of next_succeeds does not alter this receipt.
    tx.succeeded = state.next_succeeds;
    if (!tx.from.empty()) {
      for (auto it = state.transactions.begin(); it != state.transactions.end(); ++it) {
        const EvmTransaction& held = it->second;
        if (held.from != tx.from || held.nonce != tx.nonce || held.block_number != 0) continue;
        // The same bytes sent again are no replacement. Without this exit they would fail the fee
        // check, since their fees equal the held ones.
        if (it->first == hash) break;
        if (!RaisedEnough(tx.tip, held.tip) || !RaisedEnough(tx.fee_cap, held.fee_cap)) {
          return RpcError(id, -32000, "replacement transaction underpriced");
        }
        // The erase ends the life of both it and held, so the loop must stop here. A refusal above
        // returns before anything is changed.
        state.transactions.erase(it);
        break;
      }
    }
    // Raised before use, so from the initial 1 the first mined transaction is in block 2. Zero is
    // kept to mean that there is no block yet.
    if (state.mine_at_once) tx.block_number = ++state.block_number;
    state.transactions[hash] = std::move(tx);
    // Comes after the transaction is stored, so the client sees a failure although its hash can be
    // looked up. Refused transactions return earlier and use up none of these lost answers.
    if (state.lost_send_answers > 0) {
      --state.lost_send_answers;
      return FakeReply{502, "text/plain", "bad gateway"};
    }
    return RpcResult(id, hash);
  }
  if (method == "eth_getTransactionByHash" || method == "eth_getTransactionReceipt") {
    auto hash = TextParam(params, 0);
    if (!hash) return RpcError(id, kRpcInvalidParams, "missing hash");
    auto it = state.transactions.find(LowerAscii(*hash));
    if (it == state.transactions.end()) return RpcResult(id, nullptr);
    const EvmTransaction& tx = it->second;
    const json block = tx.block_number ? json(Quantity(tx.block_number)) : json(nullptr);
    if (method == "eth_getTransactionByHash") {
      // The input is the raw bytes as sent, so it is also there for bytes that did not decode.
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
  return RpcError(id, kRpcMethodNotFound,
                  "the method " + method + " does not exist/is not available");
}

}  // namespace zelk::fakenet
