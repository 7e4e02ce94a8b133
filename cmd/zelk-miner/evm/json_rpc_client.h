// EvmRpc over HTTP: each call is one POST of a JSON-RPC 2.0 request ({"jsonrpc": "2.0", "id",
// "method", "params"}) to the endpoint URL, answered as rpc_answers.h reads it. Safe for use
// from several threads (the id counter is atomic; the HTTP client is shared).
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cmd/zelk-miner/evm/evm_rpc.h"
#include "platform/http/client.h"

namespace zelk::miner {

class JsonRpcEvm final : public EvmRpc {
 public:
  JsonRpcEvm(std::string url, std::shared_ptr<http::Client> http)
      : url_(std::move(url)), http_(std::move(http)) {}

  core::Result<core::BigInt> ChainID(const http::CancelToken& cancel) override;
  core::Result<uint64_t> PendingNonceAt(const http::CancelToken& cancel,
                                        const eth::Address& account) override;
  core::Status SendTransaction(const http::CancelToken& cancel, core::ByteView raw) override;
  core::Result<core::BigInt> SuggestGasPrice(const http::CancelToken& cancel) override;
  core::Result<EvmTxLookup> TransactionByHash(const http::CancelToken& cancel,
                                              const eth::Hash32& hash) override;
  core::Result<EvmReceipt> TransactionReceipt(const http::CancelToken& cancel,
                                              const eth::Hash32& hash) override;

 private:
  // The call's "result". A status other than 200 fails with "%d %s: %s" (status, reason
  // phrase, body).
  core::Result<nlohmann::ordered_json> Call(const http::CancelToken& cancel, const char* method,
                                            nlohmann::json params);

  std::string url_;
  std::shared_ptr<http::Client> http_;
  std::atomic<int64_t> next_id_{1};
};

}  // namespace zelk::miner
