/*
 * Carries out each EvmRpc operation as one HTTP POST of a JSON-RPC request. Call builds the
 * request, rejects any status other than 200 and has ReadRpcResult take out the result; each
 * operation then passes that value to the reader for its type. A failure at any step returns at
 * once, and nothing is retried here.
 */
#include "cmd/zelk-miner/evm/json_rpc_client.h"

#include "cmd/zelk-miner/evm/rpc_answers.h"
#include "platform/core/hex.h"
#include "platform/core/outside_text.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/http/status_text.h"

namespace zelk::miner {
namespace {

std::string Data(core::ByteView b) { return "0x" + core::HexEncode(b); }

}  // namespace

// Params must be a JSON array, as the arguments are positional. The braces at the callers build
// one, even around a single value.
core::Result<nlohmann::ordered_json> JsonRpcEvm::Call(const http::CancelToken& cancel,
                                                      const char* method, nlohmann::json params) {
  const nlohmann::json req = {
      {"jsonrpc", "2.0"}, {"id", next_id_.fetch_add(1)}, {"method", method}, {"params", params}};
  http::Request r{.method = "POST", .url = url_, .body = req.dump()};
  r.header.Set("Content-Type", "application/json");
  ASSIGN_OR_RETURN(http::Response resp, http_->Do(r, cancel));
  // The body of such an answer is not parsed as JSON-RPC, so a node's error object in it shows up
  // as plain text.
  if (resp.status != 200) {
    return core::Fail(std::to_string(resp.status) + " " +
                      std::string(http::StatusText(resp.status)) + ": " +
                      core::OutsideText(resp.body, core::kOutsideReasonBytes));
  }
  return ReadRpcResult(resp.body);
}

core::Result<core::BigInt> JsonRpcEvm::ChainID(const http::CancelToken& cancel) {
  ASSIGN_OR_RETURN(auto v, Call(cancel, "eth_chainId", nlohmann::json::array()));
  return ReadQuantity(v);
}

// A count beyond 64 bits is an error, not a truncated nonce.
core::Result<uint64_t> JsonRpcEvm::PendingNonceAt(const http::CancelToken& cancel,
                                                  const eth::Address& account) {
  ASSIGN_OR_RETURN(auto v, Call(cancel, "eth_getTransactionCount",
                                {eth::LowerHex(account), "pending"}));
  return ReadQuantity64(v);
}

core::Status JsonRpcEvm::SendTransaction(const http::CancelToken& cancel, core::ByteView raw) {
  // Any result counts as accepted, even null; only a failed call or an error member makes the send
  // fail.
  ASSIGN_OR_RETURN(auto v, Call(cancel, "eth_sendRawTransaction", {Data(raw)}));
  (void)v;  // the node's hash is the Keccak-256 of raw, which the caller has
  return {};
}

core::Result<core::BigInt> JsonRpcEvm::SuggestGasPrice(const http::CancelToken& cancel) {
  ASSIGN_OR_RETURN(auto v, Call(cancel, "eth_gasPrice", nlohmann::json::array()));
  return ReadQuantity(v);
}

// A null result turns into kEvmNotFound in the reader, which lets callers tell an unknown hash
// from a failed call.
core::Result<EvmTxLookup> JsonRpcEvm::TransactionByHash(const http::CancelToken& cancel,
                                                        const eth::Hash32& hash) {
  ASSIGN_OR_RETURN(auto v, Call(cancel, "eth_getTransactionByHash", {Data(hash)}));
  return ReadTransactionLookup(v);
}

core::Result<EvmReceipt> JsonRpcEvm::TransactionReceipt(const http::CancelToken& cancel,
                                                        const eth::Hash32& hash) {
  ASSIGN_OR_RETURN(auto v, Call(cancel, "eth_getTransactionReceipt", {Data(hash)}));
  return ReadReceipt(v);
}

}  // namespace zelk::miner
