#include "testing/fakenet/node/node_evm_routes.h"

#include <string>

#include "platform/chain/any.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "platform/eth/signed_tx.h"
#include "platform/proto/message.h"
#include "proto/cosmos/evm/vm/v1/tx.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
namespace vmpb = cosmos::evm::vm::v1;

constexpr int64_t kRpcServerError = -32000;
constexpr int64_t kRpcRevert = 3;

std::string Quantity(const core::BigInt& v) {
  if (v.is_zero()) return "0x0";
  std::string hex;
  core::BigInt x = v;
  while (x > 0) {
    hex.insert(hex.begin(), "0123456789abcdef"[(x % 16).convert_to<int>()]);
    x /= 16;
  }
  return "0x" + hex;
}

std::string Hex0x(core::ByteView b) { return "0x" + core::HexEncode(b); }

std::optional<std::string> TextParam(const json& params, size_t i) {
  if (!params.is_array() || params.size() <= i || !params[i].is_string()) return std::nullopt;
  return params[i].get<std::string>();
}

std::optional<core::Bytes> HexData(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return std::nullopt;
  auto bytes = core::HexDecode(text.substr(2));
  return bytes ? std::optional(*bytes) : std::nullopt;
}

std::string BlockHash(int64_t height) {
  core::Bytes be(8, 0);
  for (int i = 7; i >= 0; --i, height >>= 8) be[size_t(i)] = uint8_t(height & 0xff);
  return Hex0x(eth::Keccak256(be));
}

// What an included Ethereum transaction was: its decoded form and the message's answer.
struct EvmIncluded {
  IncludedTx tx;
  eth::DecodedTx decoded;
  std::optional<vmpb::MsgEthereumTxResponse> response;
};

std::optional<EvmIncluded> FindEvmTx(ChainNode& node, std::string text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text = text.substr(2);
  if (text.size() != 64 || !core::HexDecode(text)) return std::nullopt;
  auto included = node.FindTx(text);
  if (!included) return std::nullopt;
  cosmos::tx::v1beta1::TxRaw raw;
  cosmos::tx::v1beta1::TxBody body;
  vmpb::MsgEthereumTx msg;
  if (!proto::UnmarshalFresh(raw, included->tx_bytes) ||
      !proto::UnmarshalFresh(body, raw.BodyBytes) || body.Messages.size() != 1 ||
      body.Messages[0].TypeUrl != "/cosmos.evm.vm.v1.MsgEthereumTx" ||
      !proto::UnmarshalFresh(msg, body.Messages[0].Value)) {
    return std::nullopt;
  }
  auto decoded = eth::DecodeSignedTx(msg.Raw);
  if (!decoded) return std::nullopt;
  EvmIncluded out{std::move(*included), std::move(*decoded), std::nullopt};
  if (out.tx.result.Ok() && !out.tx.result.responses.empty()) {
    vmpb::MsgEthereumTxResponse response;
    if (proto::UnmarshalFresh(response, out.tx.result.responses[0].Value)) out.response = response;
  }
  return out;
}

json TxObject(const EvmIncluded& e) {
  const eth::DecodedTx& d = e.decoded;
  return {{"hash", Hex0x(d.hash)},
          {"from", eth::LowerHex(d.from)},
          {"to", d.to ? json(eth::LowerHex(*d.to)) : json(nullptr)},
          {"nonce", Quantity(d.nonce)},
          {"gas", Quantity(d.gas_limit)},
          {"gasPrice", Quantity(chain::fakes::EffectiveGasPrice(d))},
          {"value", Quantity(d.value)},
          {"input", Hex0x(d.data)},
          {"blockNumber", Quantity(e.tx.height)},
          {"blockHash", BlockHash(e.tx.height)},
          {"transactionIndex", Quantity(e.tx.index)},
          {"type", Quantity(static_cast<int>(d.type))},
          {"chainId", d.chain_id ? json(Quantity(*d.chain_id)) : json(nullptr)}};
}

json Receipt(const EvmIncluded& e) {
  const eth::DecodedTx& d = e.decoded;
  const bool ok = e.response && e.response->VmError.empty();
  const uint64_t gas_used = e.response ? e.response->GasUsed : d.gas_limit;
  json logs = json::array();
  if (ok) {
    for (size_t i = 0; i < e.response->Logs.size(); ++i) {
      const vmpb::Log& l = e.response->Logs[i];
      logs.push_back({{"address", l.Address},
                      {"topics", l.Topics},
                      {"data", Hex0x(l.Data)},
                      {"blockNumber", Quantity(e.tx.height)},
                      {"blockHash", BlockHash(e.tx.height)},
                      {"transactionHash", Hex0x(d.hash)},
                      {"transactionIndex", Quantity(e.tx.index)},
                      {"logIndex", Quantity(i)},
                      {"removed", false}});
    }
  }
  return {{"transactionHash", Hex0x(d.hash)},
          {"transactionIndex", Quantity(e.tx.index)},
          {"blockHash", BlockHash(e.tx.height)},
          {"blockNumber", Quantity(e.tx.height)},
          {"from", eth::LowerHex(d.from)},
          {"to", d.to ? json(eth::LowerHex(*d.to)) : json(nullptr)},
          {"status", ok ? "0x1" : "0x0"},
          {"gasUsed", Quantity(gas_used)},
          {"cumulativeGasUsed", Quantity(gas_used)},
          {"effectiveGasPrice", Quantity(chain::fakes::EffectiveGasPrice(d))},
          {"contractAddress", nullptr},
          {"logs", logs},
          {"logsBloom", "0x" + std::string(512, '0')},
          {"type", Quantity(static_cast<int>(d.type))}};
}

std::optional<chain::AccAddress> AddressParam(const json& params, size_t i) {
  auto text = TextParam(params, i);
  if (!text) return std::nullopt;
  auto a = eth::ParseAddress(*text);
  return a ? std::optional(*a) : std::nullopt;
}

FakeReply Call(ChainNode& node, const json& id, const json& params) {
  if (!params.is_array() || params.empty() || !params[0].is_object()) {
    return RpcError(id, kRpcInvalidParams, "missing call object");
  }
  const json& c = params[0];
  auto to = c.contains("to") && c["to"].is_string() ? eth::ParseAddress(c["to"].get<std::string>())
                                                     : core::Result<eth::Address>(core::Fail(""));
  if (!to) return RpcError(id, kRpcInvalidParams, "invalid call: want a 0x recipient");
  chain::EvmAddress from{};
  if (c.contains("from") && c["from"].is_string()) {
    auto f = eth::ParseAddress(c["from"].get<std::string>());
    if (!f) return RpcError(id, kRpcInvalidParams, "invalid call: from is not an address");
    from = *f;
  }
  core::Bytes data;
  for (const char* key : {"input", "data"}) {
    if (!c.contains(key) || !c[key].is_string()) continue;
    auto bytes = HexData(c[key].get<std::string>());
    if (!bytes) return RpcError(id, kRpcInvalidParams, std::string("invalid call: ") + key + " is not hex");
    data = *bytes;
    break;
  }
  auto ran = node.CallEvm(from, *to, data);
  if (!ran) return RpcError(id, kRpcRevert, ran.error().Text());
  return RpcResult(id, Hex0x(*ran));
}

}  // namespace

std::optional<FakeReply> AnswerNodeEvm(ChainNode& node, const FakeRequest& request) {
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return RpcError(nullptr, kRpcParseError, "parse error");
  const json id = doc->contains("id") ? json((*doc)["id"]) : json(nullptr);
  const std::string method = doc->contains("method") && (*doc)["method"].is_string()
                                 ? (*doc)["method"].get<std::string>()
                                 : std::string();
  const json params = doc->contains("params") ? json((*doc)["params"]) : json::array();
  if (method == "eth_chainId") {
    auto chain_id = node.ReadState([](app::ZelkApp& app, chain::Context& ctx) {
      return app.Evm().ChainId(ctx);
    });
    if (!chain_id) return RpcError(id, kRpcServerError, chain_id.error().Text());
    return RpcResult(id, Quantity(*chain_id));
  }
  if (method == "eth_blockNumber") return RpcResult(id, Quantity(node.Height()));
  if (method == "eth_getTransactionCount" || method == "eth_getBalance") {
    auto address = AddressParam(params, 0);
    if (!address) return RpcError(id, kRpcInvalidParams, "invalid address");
    if (method == "eth_getTransactionCount") {
      return RpcResult(id, Quantity(node.EvmNonce(*address, TextParam(params, 1) == "pending")));
    }
    auto balance = node.ReadState([&](app::ZelkApp& app, chain::Context& ctx) {
      return app.Bank().GetBalance(ctx, *address, "wei");
    });
    if (!balance) return RpcError(id, kRpcServerError, balance.error().Text());
    return RpcResult(id, Quantity(balance->amount.Big()));
  }
  if (method == "eth_sendRawTransaction") {
    auto text = TextParam(params, 0);
    auto raw = text ? HexData(*text) : std::nullopt;
    if (!raw || raw->empty()) return RpcError(id, kRpcInvalidParams, "invalid raw transaction");
    const EvmSubmitAnswer sent = node.SubmitEvm(*raw);
    if (!sent.error.empty()) return RpcError(id, kRpcServerError, sent.error);
    return RpcResult(id, sent.hash);
  }
  if (method == "eth_getTransactionByHash" || method == "eth_getTransactionReceipt") {
    auto hash = TextParam(params, 0);
    if (!hash) return RpcError(id, kRpcInvalidParams, "missing hash");
    auto found = FindEvmTx(node, *hash);
    if (!found) return RpcResult(id, nullptr);
    return RpcResult(id, method == "eth_getTransactionByHash" ? TxObject(*found) : Receipt(*found));
  }
  if (method == "eth_call") return Call(node, id, params);
  return std::nullopt;
}

}  // namespace zelk::fakenet
