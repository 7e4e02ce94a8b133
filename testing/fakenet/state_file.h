// The JSON state file that the fakenet program loads at start (-state FILE). Every member is
// optional; records of the chain node are the protobuf JSON forms of their messages.
//
//   {"chain_id": "zelk-testnet-v2",
//    "gateway": {"params": {...}, "status_extra": {...}, "relay_addrs": ["/ip4/..."],
//                "miners": {"0x<40 hex>": {...}}, "rewards": {"0x<40 hex>": {...}},
//                "challenges": {"<miner>": [{...}]}, "intents": {"<intent id>": {...}},
//                "broadcast_answer": {...}},
//    "chain": {"height": 10, "intents": [IntentView], "miners": [MinerView],
//              "rewards": [MiningRewardsView], "agent_keys": [AgentKey],
//              "repair_tasks": [RepairTaskView], "params": Params,
//              "receipts": {"<intent id>": [MinerReceipt]},
//              "balances": [{"address": "...", "denom": "...", "amount": "<decimal>"}],
//              "accounts": [BaseAccount], "fee_market": feemarket Params},
//    "evm": {"chain_id": 62026, "gas_price": "<decimal>", "nonces": {"0x<40 hex>": 3}}}
//
// Views are keyed by their own id field (intent_id, miner_address, address).
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "testing/fakenet/fake_net.h"

namespace zelk::fakenet {

// Applies the document's records to `net` (records it does not name are left as they are).
// Errors name the member that failed: "state file: chain.miners[0]: <cause>".
[[nodiscard]] core::Status LoadState(FakeNet& net, std::string_view json_text);

}  // namespace zelk::fakenet
