// The node mode's Ethereum JSON-RPC, on the EVM RPC and on the gateway's "/evm/": the methods
// that read or change chain state answer from the ChainNode, numbers as "0x" quantities.
//   eth_chainId                     the application's EVM chain id
//   eth_blockNumber                 the node's height
//   eth_getTransactionCount [a, t]  the sender's nonce: its account sequence, with the block tag
//                                   "pending" also its waiting transactions
//   eth_getBalance [a]              its "wei" balance
//   eth_sendRawTransaction [raw]    ChainNode::SubmitEvm: the hash, or the pool's refusal as
//                                   error -32000 with its text
//   eth_getTransactionByHash [h]    {hash, from, to, nonce, gas, gasPrice, value, input,
//                                   blockNumber, transactionIndex, type, chainId} of an included
//                                   one, else null
//   eth_getTransactionReceipt [h]   {transactionHash, transactionIndex, blockHash, blockNumber,
//                                   from, to, status, gasUsed, cumulativeGasUsed,
//                                   effectiveGasPrice, contractAddress, logs, logsBloom, type}
//                                   of an included one, else null; "status" is "0x1" when the
//                                   call succeeded; each log carries {address, topics, data,
//                                   blockNumber, blockHash, transactionHash, transactionIndex,
//                                   logIndex, removed}
//   eth_call [{from, to, data | input}, block]  ChainNode::CallEvm on the committed state; a
//                                   revert is error 3 with the reason as its message
// Blocks have no hashes of their own here: a block's hash is the Keccak-256 of its height as 8
// big-endian bytes. Every other method (eth_gasPrice, ...) is left to the scripted state.
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"

namespace zelk::fakenet {

std::optional<FakeReply> AnswerNodeEvm(ChainNode& node, const FakeRequest& request);

}  // namespace zelk::fakenet
