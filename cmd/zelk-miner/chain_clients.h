// Seam: the clients the daemon builds for the chain: the chain node's query client (with
// -chain-rpc), the transaction client that signs and broadcasts the miner's messages, and the
// EVM claim client (with -evm-rpc). The node is read through the chain query client; the
// transaction and EVM stand-ins of this build derive the account from the key but sign nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmd/zelk-miner/chain_lookups.h"
#include "cmd/zelk-miner/context.h"
#include "cmd/zelk-miner/tx_client.h"
#include "platform/core/error.h"
#include "platform/eth/private_key.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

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
};

// The EVM side's claim client; the auto-claim duty uses it.
class EvmClaimClient {
 public:
  virtual ~EvmClaimClient() = default;
};

struct TxClientParams {
  std::string gateway, key, chain_id, denom;
  uint64_t gas = 0, max_gas_price = 0;
  ChainNode* node = nullptr;  // or none
};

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

// The text of a submission that this build cannot make.
inline constexpr std::string_view kTxClientNotBuilt =
    "transaction client not available in this build";

// Node: the chain query client. Transactions: a client that reads the key and its
// account but refuses every Submit with kTxClientNotBuilt. EVM: refused with "EVM claim client
// not available in this build".
std::unique_ptr<ChainClients> NewChainClientsStandIn(core::LogFn log);

}  // namespace zelk::miner
