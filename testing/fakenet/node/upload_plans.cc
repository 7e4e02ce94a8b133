/*
 * Builds the handler that answers an upload plan for one intent, and a lookup that asks a miner
 * for its peer identity. The handler takes the intent from the query and calls Plan, which reads
 * the intent view from the gateway, resolves each distinct miner through PeerOf and writes one
 * entry per assigned shard. PeerOf prefers the chain record and turns to the lookup only when that
 * record is incomplete. The handler refers to the FakeNet it was made with, so the net must
 * outlive it.
 */
#include "testing/fakenet/node/upload_plans.h"

#include <map>
#include <string>
#include <utility>

#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"
#include "uploadauth/typed_data.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

std::string TextAt(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Drops empty strings and values that are not strings, so an empty result means there is no usable
// entry, even if the array had some.
std::vector<std::string> TextsAt(const json& doc, const char* key) {
  std::vector<std::string> out;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return out;
  for (const json& v : *it) {
    if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Accepts JSON integers only; a number written as text reads as 0, as an absent key does.
int64_t NumberAt(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Writes *status before any return; Plan relies on it to tell a missing intent from an unreadable
// one.
std::optional<json> GatewayJson(FakeNet& net, const std::string& target, int* status) {
  FakeReply reply = net.Handle(Service::kGateway, {"GET", target, "", {}});
  *status = reply.status;
  if (reply.status != 200) return std::nullopt;
  auto doc = core::ReadJson(reply.body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return json::parse(doc->dump());
}

// The miner's peer identity: the announced one from its chain record, else its own word.
MinerPeer PeerOf(FakeNet& net, const MinerPeerLookup& lookup, const std::string& miner) {
  int status = 0;
  auto record = GatewayJson(net, "/miners/" + miner, &status);
  if (!record) return {};
  MinerPeer peer{TextAt(*record, "peer_id"), TextsAt(*record, "peer_addrs")};
  // The record is enough only with both halves: an id without addresses, or addresses without an
  // id, leads on to asking the miner.
  if (!peer.peer_id.empty() && !peer.addrs.empty()) return peer;
  const std::string endpoint = TextAt(*record, "endpoint");
  // The lookup may be empty; then, or with no endpoint to ask, the partial record is the answer.
  if (endpoint.empty() || !lookup) return peer;
  auto asked = lookup(endpoint);
  // An answer with a peer id replaces the record whole, with no merging of the two. Without an id
  // it is ignored.
  return asked && !asked->peer_id.empty() ? *asked : peer;
}

FakeReply Plan(FakeNet& net, const MinerPeerLookup& lookup, const std::string& intent) {
  int status = 0;
  auto view = GatewayJson(net, "/intents/" + intent, &status);
  if (!view)
    return status == 404 ? ErrorReply(404, "upload plan not found")
                         : ErrorReply(502, "intent view cannot be read");
  std::map<int64_t, std::string> roots;
  if (auto it = view->find("segments"); it != view->end() && it->is_array()) {
    for (const json& s : *it) roots[NumberAt(s, "segment_id")] = TextAt(s, "segment_root");
  }
  // Holds each miner's identity for this one plan, so a miner with several shards is resolved
  // once; the next request resolves it afresh.
  std::map<std::string, MinerPeer> peers;
  json shards = json::array();
  if (auto it = view->find("assignments"); it != view->end() && it->is_array()) {
    for (const json& a : *it) {
      const std::string miner = TextAt(a, "miner_address");
      // An assignment that names no miner gets no entry, so the plan can hold fewer shards than
      // the view has assignments.
      if (miner.empty()) continue;
      if (!peers.contains(miner)) peers[miner] = PeerOf(net, lookup, miner);
      const MinerPeer& peer = peers[miner];
      // A relay circuit is a relay address: dialled through the relay, after the direct ones.
      json direct = json::array(), relayed = json::array();
      // Announced order is kept within each list. Both start as arrays, so a miner without
      // addresses gives [] and not null.
      for (const std::string& addr : peer.addrs) {
        (addr.find("/p2p-circuit") != std::string::npos ? relayed : direct).push_back(addr);
      }
      const std::string hash = TextAt(a, "shard_hash");
      const int64_t segment = NumberAt(a, "segment_id");
      // A segment without a root in the view gets an empty one here, and auth_ready is true
      // exactly when the shard hash is present.
      shards.push_back({{"segment_id", segment},
                        {"segment_root", roots[segment]},
                        {"shard_index", NumberAt(a, "shard_index")},
                        {"shard_hash", hash},
                        {"shard_size", NumberAt(a, "shard_size")},
                        {"miner", miner},
                        {"miner_evm", TextAt(a, "miner_address_evm")},
                        {"peer_id", peer.peer_id},
                        {"direct_addrs", direct},
                        {"relay_addrs", relayed},
                        {"auth_ready", !hash.empty()}});
    }
  }
  // The pair holds copies of both fields, so the reply below does not refer to the state once the
  // callback has returned.
  const auto [chain_id, relays] = net.Edit([](FakeState& s) {
    return std::pair(s.evm.chain_id, s.gateway.relay_addrs);
  });
  return JsonReply(200, {{"intent_id", intent},
                         {"user", TextAt(*view, "user")},
                         {"file_root", TextAt(*view, "file_root")},
                         {"chain_id", chain_id},
                         {"auth", {{"verifying_contract", "0x" + core::HexEncode(uploadauth::kVerifyingContract)}}},
                         {"relays", relays},
                         {"shards", shards}});
}

}  // namespace

// Captures net by reference and takes the lookup over by move, so the handler owns its lookup but
// not the net.
FakeNet::UploadRelay NodeUploadPlans(FakeNet& net, MinerPeerLookup lookup) {
  return [&net, lookup = std::move(lookup)](const FakeRequest& request) -> FakeReply {
    const std::string intent = SplitTarget(request.target).Query("intent");
    if (intent.empty()) return ErrorReply(400, "intent is required");
    return Plan(net, lookup, intent);
  };
}

// The lambda holds its own shared_ptr, so the client lives as long as any copy of the lookup.
MinerPeerLookup MinerStatusPeerLookup(std::shared_ptr<http::Client> http) {
  return [http](const std::string& endpoint) -> std::optional<MinerPeer> {
    // A copy to trim: an endpoint ending in "/" would otherwise give "//status".
    std::string base = endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    auto reply = http->Do({.method = "GET", .url = base + "/status"}, http::CancelToken());
    if (!reply || reply->status != 200) return std::nullopt;
    auto doc = core::ReadJson(reply->body);
    if (!doc || !doc->is_object()) return std::nullopt;
    const json status = json::parse(doc->dump());
    // Returned even when both fields are empty; PeerOf tests the id. nullopt means a failed
    // request, a status other than 200, or a body that is no JSON object.
    return MinerPeer{TextAt(status, "peer_id"), TextsAt(status, "peer_addrs")};
  };
}

}  // namespace zelk::fakenet
