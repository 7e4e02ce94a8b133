// The node mode's answers: the chain node's CometBFT RPC and the gateway's chain-state
// routes from a ChainNode.
//
// Chain RPC:
//   GET  /status                 network, latest block height and time
//   POST / "abci_query"          {path, data (hex)}: the application's query router on the
//                                committed state; a failure answers its chain code, codespace
//                                and text as the log; the fee-market parameters (the
//                                application has no such module) answer a fixed minimum gas
//                                price, the scripted gateway's base fee
//   POST / "broadcast_tx_sync"   {tx (base64)}; GET /broadcast_tx_sync?tx=0x<hex>: CheckTx,
//                                {code, data, log, codespace, hash}
//   POST / "tx"                  {hash (base64 or hex)}; GET /tx?hash=0x<hex>: the included
//                                transaction with its result and events, else an error
// Gateway:
//   POST /tx/broadcast           {tx_bytes, signature}: CheckTx; {code, txhash[, log, codespace]}
//   GET  /txs/{hash}/result      {code, codespace, log, height, gas_used, gas_wanted} of an
//                                included transaction, {code, log} of a refused one, else 404
//   GET  /accounts/{addr}        {address, account_number, nonce, balance, denom ("wei"),
//                                tx_count (the account's transactions in the block log, 0
//                                without a log)}
//   the chain-state reads        params, miner records and lists, rewards, challenges, delete
//                                and repair task boards, intents, upload sessions, agent keys
//                                (node_state_routes.h); key envelopes, shares, collections and
//                                records, quotes, providers, exit status
//                                (node_storage_routes.h); validators, delegations, unbonding
//                                entries and rewards (node_staking_routes.h); token contracts
//                                and an account's tokens (node_token_routes.h)
//   the block log's reads        transactions, blocks and account histories
//                                (node_history_routes.h), with a log in the services
//   POST /faucet                 the services' faucet (node_faucet.h)
//   GET, HEAD /download/{id}, GET /intents/{id}/text   a stored file's bytes, assembled from
//                                the miners' shards through the services' shard reader
//                                (node_download_routes.h)
//   POST /tx/build, /tx/exec     built by the gateway's builders from the node's accounts (the
//                                sequence after the signer's waiting transactions) and agent
//                                keys (ChainReads)
// EVM RPC, and the gateway's POST /evm/:
//   the methods of node_evm_routes.h  signed transactions (legacy and dynamic fee) run in the
//                                node's blocks as the EVM's message: token transfers, the
//                                miner's reward claim through the storage precompile, value
//                                transfers; nonces, balances, receipts and eth_call from the
//                                node's state. The gas price stays scripted.
// Every other gateway route (the fee market, upload plans, the relay, shards) stays with the
// scripted state. Faults injected on a route answer first, as in the scripted mode.
#pragma once

#include <memory>

#include "testing/fakenet/chain_backend.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/node_services.h"
#include "testing/fakenet/node/stored_file_layouts.h"

namespace zelk::fakenet {

class NodeBackend final : public ChainBackend {
 public:
  explicit NodeBackend(std::shared_ptr<ChainNode> node, NodeServices services = {})
      : node_(std::move(node)),
        services_(std::move(services)),
        layouts_(StoredFileLayouts::OfNode(*node_)) {}
  std::optional<FakeReply> Answer(Service service, const RouteMatch& match,
                                  const FakeRequest& request) override;
  ChainReads Reads() override;
  ChainNode& Node() { return *node_; }

 private:
  FakeReply AnswerRpc(const RouteMatch& match, const FakeRequest& request);
  std::optional<FakeReply> AnswerGateway(const RouteMatch& match, const FakeRequest& request);
  std::shared_ptr<ChainNode> node_;
  NodeServices services_;
  // The shard relay's file layouts (the node outlives them: node_ is declared first).
  std::shared_ptr<StoredFileLayouts> layouts_;
};

}  // namespace zelk::fakenet
