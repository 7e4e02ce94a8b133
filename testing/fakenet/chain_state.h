// The consensus state the fake CometBFT RPC answers ABCI queries from, as the protobuf records
// the queries return. A query of a record that is absent answers as the chain does: an empty
// view (intent, miner, rewards, repair task), a zero balance, or a failed response (agent key,
// account).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bigint.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/evm/feemarket/v1/feemarket.zpb.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::fakenet {

struct ChainState {
  // GET /status: result.node_info.network.
  std::string network = "zelk-testnet-v2";
  int64_t height = 1;
  // By intent_id, miner_address, miner_address and address.
  std::map<std::string, storage::IntentView> intents;
  std::map<std::string, storage::MinerView> miners;
  std::map<std::string, storage::MiningRewardsView> rewards;
  std::map<std::string, agentkey::v1::AgentKey> agent_keys;
  // Answered in order; filtered by status (and intent_id when the request names one), then
  // paged by offset and limit.
  std::vector<storage::RepairTaskView> repair_tasks;
  // The proof leaf a granted repair claim fixes, the claim deadline it sets (0: none), and
  // every repair completion received (repair_chain.h).
  struct RepairClaimLeaf {
    int32_t size = 4096, index = 0;
  } repair_claim_leaf;
  int64_t repair_claim_deadline_unix = 0;
  std::vector<storage::MsgCompleteRepair> repair_completions;
  // Filtered by miner_address and status when the request names them, then paged by offset
  // and limit (0: 256).
  std::vector<storage::DeleteTaskView> delete_tasks;
  storage::Params params;
  std::map<std::string, std::vector<storage::MinerReceipt>> receipts;
  // By (address, denom).
  std::map<std::pair<std::string, std::string>, core::BigInt> balances;
  // By address; answered packed in an Any as "/cosmos.auth.v1beta1.BaseAccount".
  std::map<std::string, cosmos::auth::v1beta1::BaseAccount> accounts;
  cosmos::evm::feemarket::v1::Params fee_market;
};

}  // namespace zelk::fakenet
