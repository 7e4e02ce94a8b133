/*
 * Gathers what the chain holds about one intent into a snapshot that later checks can use without
 * asking the node again. ReadNodeIntent checks the id, then reads the view, the receipts and a
 * record for each miner they name, giving back the first failure it cannot tolerate. The lookup
 * methods work on that snapshot alone and judge time by the block time stored in it.
 */
#include "testing/fakenet/node/node_intent_state.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "testing/fakenet/node/node_query.h"
#include "testing/fakenet/node/node_state_routes.h"

namespace zelk::fakenet {

bool WellFormedIntentId(std::string_view id) {
  if (id.starts_with(kIntentPrefix)) id.remove_prefix(kIntentPrefix.size());
  // The length is checked after the prefix is dropped, so 64 digits pass with or without it, in
  // either letter case. The unsigned char parameter matters: isxdigit is undefined for negative
  // values.
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return std::isxdigit(c) != 0;
         });
}

const std::optional<storage::MinerView>& NodeIntentState::Miner(const std::string& address) const {
  // Throws std::out_of_range for an address that neither the view nor a receipt names.
  return miners.at(address);
}

std::optional<std::string> NodeIntentState::NotServing(const std::string& address) const {
  const std::optional<storage::MinerView>& m = Miner(address);
  if (!m) return "not registered";
  if (m->Status != "active") return m->Status.empty() ? "not active" : m->Status;
  // The comparison is strict: a miner suspended until 100 serves again once the block time is 100.
  if (m->DeliverySuspendUntilUnix > now) return "delivery suspended";
  return std::nullopt;
}

const storage::MinerReceipt* NodeIntentState::ReceiptOf(int32_t segment, int32_t shard,
                                                        const std::string& miner) const {
  for (const storage::MinerReceipt& r : receipts) {
    if (r.SegmentIndex == segment && r.ShardIndex == shard &&
        (miner.empty() || r.MinerAddress == miner)) {
      return &r;
    }
  }
  return nullptr;
}

std::expected<NodeIntentState, FakeReply> ReadNodeIntent(ChainNode& node, const std::string& id) {
  if (!WellFormedIntentId(id)) return std::unexpected(ErrorReply(400, "invalid intent id"));
  auto view = NodeIntentView(node, id);
  if (!view) return std::unexpected(view.error());
  NodeIntentState state;
  state.view = std::move(*view);
  storage::QueryReceiptsRequest asked;
  asked.IntentId = state.view.IntentId;
  auto receipts = Ask<storage::QueryReceiptsResponse>(node, "/zelk.storage.Query/Receipts", asked);
  if (!receipts) return std::unexpected(receipts.error());
  state.receipts = std::move(receipts->Receipts);
  std::set<std::string> named;
  for (const storage::StorageAssignment& a : state.view.Assignments) named.insert(a.MinerAddress);
  for (const storage::MinerReceipt& r : state.receipts) named.insert(r.MinerAddress);
  for (const std::string& address : named) {
    storage::QueryMinerViewRequest ask;
    ask.MinerAddress = address;
    auto miner = Ask<storage::QueryMinerViewResponse>(node, "/zelk.storage.Query/MinerView", ask);
    // A 404 or 400 means the registry has no such miner, which is a valid result here; other
    // errors end the read.
    if (!miner && miner.error().status != 404 && miner.error().status != 400) {
      return std::unexpected(miner.error());
    }
    // Indexing creates the entry before the answer is examined, so an unregistered miner is held
    // as an empty optional and Miner() can still find it.
    std::optional<storage::MinerView>& held = state.miners[address];
    if (miner && !miner->Miner.MinerAddress.empty()) held = std::move(miner->Miner);
  }
  state.now = node.BlockTime();
  return state;
}

}  // namespace zelk::fakenet
