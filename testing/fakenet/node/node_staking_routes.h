// The gateway's staking reads in the node mode, through the staking fake's queries on the
// node's committed state (platform/chain/fakes/fake_staking_keeper.h). Amounts are wei as
// decimal text; a validator's "operator_address" is its "cosmosvaloper1..." text and its
// "owner_address" the "0x" form of the same bytes.
//
//   GET /validators                       {"validators": [{"operator_address", "owner_address",
//                                         "moniker", "status" ("active" or "inactive"),
//                                         "consensus", "jailed", "tokens", "self_stake",
//                                         "delegated_stake", "commission_rate_bps",
//                                         "availability_score_bps", "produced_blocks"}]}
//   GET /validators/delegations?delegator=   {"delegator", "delegations": [{"validator",
//                                         "amount", "denom"}]}
//   GET /validators/unbonding?delegator=     {"delegator", "entries": [{"validator", "amount",
//                                         "creation_height", "matures_at_unix"}]}
//   GET /validators/rewards?delegator=       {"delegator", "rewards": [{"validator",
//                                         "amount"}], "total"}
// A delegator address of neither form answers 400 "invalid delegator address".
//
// It also gives the staking parameters the gateway's status carries: the unbonding time.
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

std::optional<FakeReply> AnswerNodeStakingRoute(ChainNode& node, const RouteMatch& match,
                                                const FakeRequest& request);

// The staking module's unbonding time in seconds, or nothing when it cannot be read.
std::optional<int64_t> NodeUnbondingSeconds(ChainNode& node);

}  // namespace zelk::fakenet
