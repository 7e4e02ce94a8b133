/*
 * Judges from the chain's records how well one intent's shards are placed and whether they can
 * still be fetched. Each of the three reads begins with ReadNodeIntent, passes its error reply on
 * unchanged, and then works from that one NodeIntentState, so its answers share the same `now` and
 * the same NotServing rule. StuckDiagnosis also walks the node's miners for free space, Health
 * also probes endpoints, and DasSample draws from the receipts. AnswerNodeIntentRoute dispatches
 * on the matched pattern and returns nullopt for any other route.
 */
#include "testing/fakenet/node/node_intent_routes.h"

#include <algorithm>
#include <cctype>
#include <expected>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/parse_number.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/node/node_intent_state.h"
#include "testing/fakenet/node/node_query.h"
#include "testing/fakenet/node/node_state_routes.h"
#include "testing/fakenet/request_target.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Samples a DAS request may ask for, and the number asked when it names none.
constexpr uint64_t kMostSamples = 64;
constexpr uint64_t kDefaultSamples = 6;

// An intent still taking shards, whose empty slots MsgReassignShards may move.
bool TakesShards(const std::string& status) {
  return status == "pending" || status == "committing" || status == "uploaded";
}

// BareIntentId rewrites the field inside a document, so the id is wrapped in a small object and
// taken out again.
json BareId(const NodeIntentState& s) {
  json doc = {{"intent_id", s.view.IntentId}};
  BareIntentId(doc);
  return doc["intent_id"];
}

// Whether a serving miner other than the dead ones has room for a shard of `shard_size` bytes.
std::expected<bool, FakeReply> RoomElsewhere(ChainNode& node, const NodeIntentState& s,
                                             const std::set<std::string>& dead,
                                             int64_t shard_size) {
  bool room = false;
  auto walked = ForEachNodeMiner(node, [&](const storage::MinerView& m) {
    // A suspension that ends exactly at `s.now` is already over. The callback cannot stop the
    // walk, so the remaining miners are still visited after room is found.
    if (m.Status != "active" || m.DeliverySuspendUntilUnix > s.now ||
        dead.contains(m.MinerAddress)) {
      return;
    }
    const uint64_t held = m.UsedBytes + m.ReservedBytes;
    // The first test catches a wrapped sum, and the second keeps the subtraction from going below
    // zero. With capacity 100, 60 used and 30 reserved, a shard of 10 fits and one of 11 does not.
    // A negative shard size counts as 0, since the cast would make it huge.
    room = room || (held >= m.UsedBytes && held <= m.CapacityBytes &&
                    m.CapacityBytes - held >= static_cast<uint64_t>(std::max<int64_t>(shard_size, 0)));
  });
  if (!walked) return std::unexpected(walked.error());
  return room;
}

// One pass over the assignments counts the empty slots and collects the dead miners; the chain of
// cases after it then picks the first reason that applies.
FakeReply StuckDiagnosis(ChainNode& node, const std::string& id) {
  auto read = ReadNodeIntent(node, id);
  if (!read) return read.error();
  const NodeIntentState& s = *read;
  uint64_t empty = 0;
  int64_t smallest_empty = -1;
  std::set<std::string> assigned, dead;
  json dead_miners = json::array();
  for (const storage::StorageAssignment& a : s.view.Assignments) {
    assigned.insert(a.MinerAddress);
    // The receipt must come from the assigned miner itself; one from another miner leaves this
    // assignment counted as empty.
    if (s.ReceiptOf(a.SegmentIndex, a.ShardIndex, a.MinerAddress) != nullptr) continue;
    ++empty;
    const std::optional<std::string> why = s.NotServing(a.MinerAddress);
    if (!why) continue;
    // This has to come before the duplicate check below, or only the first slot of each dead miner
    // would be measured. A dead miner with empty slots of 300 and then 100 bytes gives 100; -1
    // means none seen yet.
    if (smallest_empty < 0 || a.ShardSize < smallest_empty) smallest_empty = a.ShardSize;
    if (!dead.insert(a.MinerAddress).second) continue;
    const std::optional<storage::MinerView>& m = s.Miner(a.MinerAddress);
    dead_miners.push_back(
        {{"miner_address", a.MinerAddress},
         {"reason", *why},
         {"delivery_failures", m ? m->DeliveryFailures : 0},
         {"delivery_suspend_until_unix", m ? m->DeliverySuspendUntilUnix : 0},
         {"last_announced_at_unix", m ? m->LastAnnouncedAtUnix : 0}});
  }
  const bool stuck = TakesShards(s.view.Status) && !dead.empty();
  bool reassignable = false;
  std::string reason;
  // The order decides the text: an intent past taking shards reports its status even if its
  // deadline has passed too. A deadline of 0 sets no limit, and one equal to `now` has not passed.
  if (!TakesShards(s.view.Status)) {
    reason = "intent is " + s.view.Status;
  } else if (empty == 0) {
    reason = "every assigned slot is committed";
  } else if (!stuck) {
    reason = "the miners of the empty slots are serving";
  } else if (s.view.DeadlineUnix > 0 && s.view.DeadlineUnix < s.now) {
    reason = "upload deadline passed";
  } else {
    // Reached only when stuck, so the walk over all miners is skipped in the other cases. Asking
    // for the smallest shard means that "reassignable" promises room for at least one empty slot,
    // not for all of them.
    auto room = RoomElsewhere(node, s, dead, smallest_empty);
    if (!room) return room.error();
    reassignable = *room;
    reason = reassignable ? "empty slots are held by miners that do not serve"
                          : "no active miner with free capacity to reassign to";
  }
  return JsonReply(200, {{"intent_id", BareId(s)},
                         {"status", s.view.Status},
                         {"stuck", stuck},
                         {"reassignable", reassignable},
                         {"empty_slots", empty},
                         {"assigned_miners", assigned.size()},
                         {"deadline_unix", s.view.DeadlineUnix},
                         {"dead_miners", dead_miners},
                         {"reason", reason}});
}

// The holders of committed slots that serve on the chain, each probed once (all at once), and
// those that did not answer.
std::set<std::string> UnreachableHolders(const NodeIntentState& s,
                                         const MinerReachable& reachable) {
  std::set<std::string> out;
  if (!reachable) return out;
  std::map<std::string, std::string> endpoints;
  for (const storage::MinerReceipt& r : s.receipts) {
    // Holders that do not serve on the chain are not probed, so they never appear as unreachable;
    // Health leaves them out of its available count by itself.
    if (s.NotServing(r.MinerAddress)) continue;
    // Indexing creates the entry even when no endpoint is found, so such a miner is still probed,
    // with an empty endpoint. A later receipt may fill it in; the first non-empty one wins, a
    // receipt's own before the registry's.
    std::string& endpoint = endpoints[r.MinerAddress];
    if (!endpoint.empty()) continue;
    const std::optional<storage::MinerView>& m = s.Miner(r.MinerAddress);
    endpoint = !r.MinerEndpoint.empty() ? r.MinerEndpoint : m ? m->Endpoint : std::string();
  }
  std::vector<std::pair<std::string, std::future<bool>>> probes;
  // All probes start before the first wait, so the total is about the slowest probe and not the
  // sum. Joining them in the same loop would make them run one after another.
  for (const auto& [miner, endpoint] : endpoints) {
    probes.emplace_back(miner, std::async(std::launch::async, reachable, endpoint));
  }
  for (auto& [miner, probe] : probes) {
    if (!probe.get()) out.insert(miner);
  }
  return out;
}

FakeReply Health(ChainNode& node, const std::string& id, const MinerReachable& reachable) {
  auto read = ReadNodeIntent(node, id);
  if (!read) return read.error();
  const NodeIntentState& s = *read;
  const std::set<std::string> unreachable = UnreachableHolders(s, reachable);
  const storage::ErasurePolicy* erasure = s.view.GetErasure();
  json segments = json::array();
  uint64_t total = 0, committed_all = 0, available_all = 0;
  // Starts false for an intent without segments, which would otherwise pass as recoverable with
  // nothing checked.
  bool recoverable = !s.view.Segments.empty();
  for (const storage::SegmentPlanView& seg : s.view.Segments) {
    uint32_t data = seg.DataShards, parity = seg.ParityShards;
    // A segment without its own data shard count takes both numbers from the intent's erasure
    // policy, so data and parity are not mixed from two sources.
    if (data == 0 && erasure != nullptr) {
      data = erasure->DataShards;
      parity = erasure->ParityShards;
    }
    uint64_t committed = 0, available = 0;
    for (uint32_t shard = 0; shard < data + parity; ++shard) {
      // Looks up by slot alone, whichever miner holds it, unlike the diagnosis above, which asks
      // for the assigned miner's receipt.
      const storage::MinerReceipt* r = s.ReceiptOf(seg.Index, static_cast<int32_t>(shard));
      if (r == nullptr) continue;
      ++committed;
      if (!s.NotServing(r->MinerAddress) && !unreachable.contains(r->MinerAddress)) ++available;
    }
    total += data + parity;
    committed_all += committed;
    available_all += available;
    // With 4 data and 2 parity shards, 4 available slots keep the segment recoverable and 3 do
    // not. One failing segment makes the whole intent unrecoverable. `data > 0` stops a segment of
    // unknown shape from passing as 0 >= 0.
    recoverable = recoverable && data > 0 && available >= data;
    segments.push_back({{"segment_id", seg.Index},
                        {"data_shards", data},
                        {"shards", data + parity},
                        {"committed", committed},
                        {"available", available}});
  }
  // "healthy" needs total > 0 for the same reason: an intent without slots would pass as 0 == 0.
  return JsonReply(200, {{"intent_id", BareId(s)},
                         {"status", s.view.Status},
                         {"storage_status", s.view.StorageStatus},
                         {"segments", segments},
                         {"total_shards", total},
                         {"committed_shards", committed_all},
                         {"available_shards", available_all},
                         {"unreachable_miners", unreachable},
                         {"recoverable", recoverable},
                         {"healthy", total > 0 && available_all == total}});
}

FakeReply DasSample(ChainNode& node, const std::string& id, const RequestTarget& t) {
  uint64_t n = kDefaultSamples;
  if (const std::string text = t.Query("n"); !text.empty()) {
    auto asked = core::ParseUint(text, 10, 64);
    // A bad count is refused before the chain is read. An n of 0 is valid and gives an empty list.
    if (!asked || *asked > kMostSamples) return ErrorReply(400, "invalid n");
    n = *asked;
  }
  auto read = ReadNodeIntent(node, id);
  if (!read) return read.error();
  const NodeIntentState& s = *read;
  // Pointers are shuffled instead of the receipts; they point into `read`, which must outlive
  // them.
  std::vector<const storage::MinerReceipt*> drawn;
  for (const storage::MinerReceipt& r : s.receipts) drawn.push_back(&r);
  std::mt19937_64 random{std::random_device{}()};
  std::shuffle(drawn.begin(), drawn.end(), random);
  // Taking the minimum keeps resize from adding null pointers, which the loop below would follow.
  // With 3 receipts and n = 6, 3 samples come back while the reply's "n" stays 6.
  drawn.resize(std::min<size_t>(drawn.size(), n));
  json samples = json::array();
  for (const storage::MinerReceipt* r : drawn) {
    const std::optional<storage::MinerView>& m = s.Miner(r->MinerAddress);
    samples.push_back({{"segment_id", r->SegmentIndex},
                       {"shard_index", r->ShardIndex},
                       {"shard_hash", r->ShardHash},
                       {"shard_size", r->ShardSize},
                       {"miner_address", r->MinerAddress},
                       {"endpoint", !r->MinerEndpoint.empty() ? r->MinerEndpoint
                                    : m                       ? m->Endpoint
                                                              : std::string()}});
  }
  return JsonReply(200, {{"intent_id", BareId(s)}, {"n", n}, {"samples", samples}});
}

}  // namespace

std::optional<FakeReply> AnswerNodeIntentRoute(ChainNode& node, const RouteMatch& match,
                                               const FakeRequest& request,
                                               const MinerReachable& reachable) {
  const RequestTarget t = SplitTarget(request.target);
  const std::string& r = match.route;
  const std::string second = t.segments.size() > 1 ? t.segments[1] : "";
  // The sample route has its id one segment deeper, after "das" and "sample".
  const std::string third = t.segments.size() > 2 ? t.segments[2] : "";
  if (r == "GET /intents/{id}/stuck-diagnosis") return StuckDiagnosis(node, second);
  if (r == "GET /intents/{id}/health") return Health(node, second, reachable);
  if (r == "GET /das/sample/{intent}") return DasSample(node, third, t);
  return std::nullopt;
}

}  // namespace zelk::fakenet
