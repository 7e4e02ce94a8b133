// One intent as the node's gateway routes read it: the storage module's view and receipts, with
// the registry's record of each miner they name, read at the last block's time. The id is the
// intent's 64 hex digits (or "intent_<hex>"); any other id is 400 "invalid intent id", an intent
// the chain does not hold 404 with the module's "intent <id> not found".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/node/chain_node.h"

namespace zelk::fakenet {

bool WellFormedIntentId(std::string_view id);

struct NodeIntentState {
  storage::IntentView view;
  std::vector<storage::MinerReceipt> receipts;
  std::map<std::string, std::optional<storage::MinerView>> miners;
  int64_t now = 0;

  // The registry's record of a miner the view or a receipt names (none: not registered).
  const std::optional<storage::MinerView>& Miner(const std::string& address) const;
  // Why the miner does not serve, or nothing when it does.
  std::optional<std::string> NotServing(const std::string& address) const;
  // The receipt of slot (`segment`, `shard`) by `miner`, or by any miner when `miner` is empty.
  const storage::MinerReceipt* ReceiptOf(int32_t segment, int32_t shard,
                                         const std::string& miner = "") const;
};

std::expected<NodeIntentState, FakeReply> ReadNodeIntent(ChainNode& node, const std::string& id);

}  // namespace zelk::fakenet
