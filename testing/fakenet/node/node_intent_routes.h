// The gateway's health reads of one intent in the node mode, from the storage module's intent
// view, receipts and miner records through the application's query router. The id is the
// intent's 64 hex digits (or "intent_<hex>"); any other id is 400 "invalid intent id", an
// intent the chain does not hold 404 "intent not found". A slot is committed when the chain
// holds a receipt for it, and its holder serves when the registry holds it as "active" and its
// deliveries are not suspended at the last block's time.
//
//   GET /intents/{id}/stuck-diagnosis  {"intent_id", "status", "stuck", "reassignable",
//                                      "empty_slots", "assigned_miners", "deadline_unix",
//                                      "dead_miners": [{"miner_address", "reason",
//                                      "delivery_failures", "delivery_suspend_until_unix",
//                                      "last_announced_at_unix"}], "reason"}
//        An empty slot is an assigned slot without its miner's receipt; a dead miner is the
//        assigned miner of an empty slot that does not serve ("not registered", its registry
//        status, or "delivery suspended"). Stuck: the intent still takes shards (pending,
//        committing or uploaded) and a dead miner holds one of its empty slots. Reassignable:
//        stuck, the upload deadline not passed, and a serving miner has room for a shard, as
//        MsgReassignShards needs.
//   GET /intents/{id}/health           {"intent_id", "status", "storage_status", "segments":
//                                      [{"segment_id", "data_shards", "shards", "committed",
//                                      "available"}], "total_shards", "committed_shards",
//                                      "available_shards", "unreachable_miners",
//                                      "recoverable", "healthy"}
//        available: committed slots whose holder serves and, when the node can probe miners,
//        answers at its endpoint (miner_health.h); "unreachable_miners": the holders of
//        committed slots that serve on the chain but did not answer, sorted (empty without a
//        probe); recoverable: every segment has at least its data shards available; healthy:
//        every slot is available.
//   GET /das/sample/{intent}?n=        {"intent_id", "n", "samples": [{"segment_id",
//                                      "shard_index", "shard_hash", "shard_size",
//                                      "miner_address", "endpoint"}]}: n distinct committed
//                                      slots drawn at random (all of them when there are
//                                      fewer); n from 0 to 64, 6 when absent, else 400
//                                      "invalid n"
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/miner_health.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

// `reachable` may be empty: then every serving holder counts as reached.
std::optional<FakeReply> AnswerNodeIntentRoute(ChainNode& node, const RouteMatch& match,
                                               const FakeRequest& request,
                                               const MinerReachable& reachable);

}  // namespace zelk::fakenet
