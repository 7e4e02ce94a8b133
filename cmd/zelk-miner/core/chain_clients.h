// Seam: the clients the daemon builds for the chain: the chain node's query client (with
// -chain-rpc), the transaction client that signs and broadcasts the miner's messages, and the
// EVM claim client (with -evm-rpc).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cmd/zelk-miner/core/chain_lookups.h"
#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/evm/evm_tx_client.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/eth/private_key.h"
#include "platform/http/client.h"
#include "platform/http/curl_client.h"

namespace zelk::miner {

// How long the duties' reads wait for the node's answer. A node too busy to answer within the
// 5 s of the other reads still does the work of a request its caller gave up, and a loop that
// asks again later only adds to it; the duties' loops ask one at a time and are in no hurry, so
// they wait for the answer instead. The upload checks (a client waits on them), the
// transaction client (proof deadlines) and the clock reading of the status report (a late
// answer would misjudge the skew) keep the 5 s.
inline constexpr std::chrono::seconds kDutyQueryTimeout{15};

// The chain node's CometBFT RPC as the start-up reads it.
class ChainNode {
 public:
  virtual ~ChainNode() = default;
  virtual const std::string& Url() const = 0;
  // The node's network name.
  virtual core::Result<std::string> ChainID(const Context& ctx) = 0;
  // The chain reads of the upload checks, valid while the node lives; none when this node
  // offers no queries.
  virtual ChainLookups* Lookups() { return nullptr; }
  // The query client behind the node, for the clients that read chain state from it; none
  // when this node offers no queries.
  virtual ChainQueryClient* Queries() { return nullptr; }
  // The query client of the duties' periodic reads (repair, deletion, the auto-claim), whose
  // requests wait kDutyQueryTimeout for their answer; Queries() unless the node has one.
  virtual ChainQueryClient* DutyQueries() { return Queries(); }
};

// The EVM side's claim client; the auto-claim duty uses it.
class EvmClaimClient {
 public:
  virtual ~EvmClaimClient() = default;
  // Claims the vested rewards with gas limit `gas`, waiting at most `receipt_limit` for the
  // receipt (see evm/evm_tx_client.h).
  virtual ClaimOutcome Claim(const Context& ctx, uint64_t gas, Duration receipt_limit) = 0;
  // What became of the claim left open (sent, its receipt not seen), by the hashes sent under
  // its nonce (see evm/evm_tx_client.h); while it is open, Claim replaces it.
  virtual OpenClaimProbe ProbeOpenClaim(const Context& ctx) = 0;
};

struct TxClientParams {
  std::string gateway, key, chain_id, denom;
  uint64_t gas = 0, max_gas_price = 0;
  ChainNode* node = nullptr;  // or none
  // The client of the gateway's transaction routes (TxHTTPOptions).
  std::shared_ptr<http::Client> http;
};

// The transaction client's HTTP settings: 30 s per request; an answer is read up to 1 MiB and
// kept as far as it was read.
http::ClientOptions TxHTTPOptions();

class ChainClients {
 public:
  virtual ~ChainClients() = default;
  // The chain query client for `rpc_url` (trimmed, trailing "/" removed).
  virtual std::unique_ptr<ChainNode> NewChainNode(const std::string& rpc_url) = 0;
  // The transaction client; "miner key must be 32-byte hex" for a key that is not.
  virtual core::Result<std::unique_ptr<TxClient>> NewTxClient(const TxClientParams& p) = 0;
  // Refreshes the client's gas price once; never fails the caller.
  virtual void RefreshGasPrice(const Context& ctx, TxClient& tx) = 0;
  virtual core::Result<std::unique_ptr<EvmClaimClient>> DialEvmClaimClient(
      const Context& ctx, const std::string& url, const eth::PrivateKey& key,
      uint64_t expected_chain_id) = 0;
};

// Node: the chain query client. Transactions: the gateway transaction client (HttpTxClient,
// reading gas price and account state from the node when one is given). EVM: the claim client
// over JSON-RPC (EvmTxClient).
std::unique_ptr<ChainClients> NewChainClients(core::LogFn log);

}  // namespace zelk::miner
