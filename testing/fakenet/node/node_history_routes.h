// The gateway's reads of the node's block log (block_log.h) in the node mode:
//   GET /txs/{hash}                 the transaction's detail; 404 "tx not found" for a hash no
//                                   kept block holds
//   GET /blocks/{height}            the block; 400 "invalid height" for a height that is not a
//                                   whole number above 0, 404 "block not found" for one not kept
//   GET /blocks/latest              the newest block; before the first block, the genesis state
//                                   {"height": 0, "time_unix", "num_txs": 0, "txs": []}
//   GET /accounts/{addr}/txs?limit=&offset=   {"address", "transactions": [...], "returned",
//                                   "total", "truncated"}: the account's transactions, newest
//                                   first; limit 1 to 500 (default 20), offset from 0
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/block_log.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

std::optional<FakeReply> AnswerNodeHistoryRoute(ChainNode& node, const BlockLog& log,
                                                const RouteMatch& match,
                                                const FakeRequest& request);

}  // namespace zelk::fakenet
