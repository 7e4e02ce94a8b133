/*
 * Joins an intent's gateway view with the records of its assigned miners and answers one JSON plan
 * per route. Both routes start at IntentOf, which reads through the fake net's own gateway
 * handler, then build two maps, segments by index and miners by address, and walk the view's
 * assignments against them. The upload plan also asks the miners over HTTP for their peer
 * identity, while the download plan passes a null client and uses registered endpoints alone.
 * Absent or mistyped fields become empty strings, zeros or empty lists, so a partial view still
 * yields a plan.
 */
#include "testing/fakenet/node/transfer_routes.h"

#include <expected>
#include <map>
#include <optional>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Replaces the bare cipher name "aes-256-gcm" in the download plan; another name passes through
// unchanged.
constexpr std::string_view kSegmentAlgorithm = "AES-256-GCM/segment-v2";

// What the gateway knows of one assigned miner.
struct MinerFacts {
  // Held without trailing slashes, so "/status" can be appended directly.
  std::string endpoint;
  // Stays empty, like the addresses, unless the miner's own status was read.
  std::string peer_id;
  std::vector<std::string> peer_addrs;
};

FakeReply Refused(int status, std::string_view message) {
  return JsonReply(status, {{"error", std::string(message)}});
}

// Sets status before any return, so a caller can tell a 404 from a 200 whose body is no JSON
// object; both come back as nullopt.
std::optional<json> GatewayJson(FakeNet& net, const std::string& target, int& status) {
  FakeReply reply = net.Handle(Service::kGateway, {"GET", target, "", {}});
  status = reply.status;
  if (reply.status != 200) return std::nullopt;
  auto doc = core::ReadJson(reply.body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return json::parse(doc->dump());
}

// An absent key and a value of another type both read as "", so callers need only test for
// emptiness.
std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Takes a number either as a JSON integer or as decimal text: 42 and "42" both give 42. Absent
// keys, fractions and other types give 0, so a caller cannot tell a missing number from a zero.
int64_t Number(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    try {
      // std::stoll throws when the text has no leading number or exceeds 64 bits, and the catch
      // turns both into 0.
      return std::stoll(it->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// Returns a reference into j, or to one shared empty array, without copying. The argument must
// therefore outlive the result, also while a range-for walks it.
const json& ListOf(const json& j, const char* key) {
  static const json kEmpty = json::array();
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : kEmpty;
}

// The intent view, or the reply that says why there is none.
std::expected<json, FakeReply> IntentOf(FakeNet& net, const std::string& intent_id) {
  // Checked before the read, since an empty id would ask for the bare path "/intents/".
  if (intent_id.empty()) return std::unexpected(Refused(400, "intent is required"));
  int status = 0;
  auto view = GatewayJson(net, "/intents/" + intent_id, status);
  if (!view) {
    // Only the gateway's own 404 stays a 404. Another failure, including a 200 with an unusable
    // body, becomes a 502.
    return std::unexpected(status == 404 ? Refused(404, "intent not found")
                                         : Refused(502, "the intent cannot be read"));
  }
  return *view;
}

// The miner's registered endpoint, and with `http` its shard network identity from its own
// status; a miner that cannot be read keeps empty fields.
MinerFacts FactsOf(FakeNet& net, http::Client* http, const std::string& address) {
  // Filled step by step: each early return hands back what is known so far, so a miner that does
  // not answer still keeps its endpoint.
  MinerFacts facts;
  int status = 0;
  auto record = GatewayJson(net, "/miners/" + address, status);
  if (!record) return facts;
  facts.endpoint = Text(*record, "endpoint");
  while (!facts.endpoint.empty() && facts.endpoint.back() == '/') facts.endpoint.pop_back();
  // A null client stops here with the endpoint alone, which spares NodeManifest a network call per
  // miner.
  if (http == nullptr || facts.endpoint.empty()) return facts;
  auto answer = http->Do({.method = "GET", .url = facts.endpoint + "/status"}, http::CancelToken());
  if (!answer || answer->status != 200) return facts;
  auto doc = core::ReadJson(answer->body);
  if (!doc || !doc->is_object()) return facts;
  const json status_doc = json::parse(doc->dump());
  facts.peer_id = Text(status_doc, "peer_id");
  for (const json& a : ListOf(status_doc, "peer_addrs")) {
    if (a.is_string()) facts.peer_addrs.push_back(a.get<std::string>());
  }
  return facts;
}

// Looks each address up once, however many shards it holds: ten assignments to one miner cost one
// gateway read and at most one status request. A miner without a readable record is still entered,
// with empty fields.
std::map<std::string, MinerFacts> AssignedMiners(FakeNet& net, http::Client* http,
                                                 const json& view) {
  std::map<std::string, MinerFacts> out;
  for (const json& a : ListOf(view, "assignments")) {
    const std::string miner = Text(a, "miner_address");
    if (!miner.empty() && !out.contains(miner)) out[miner] = FactsOf(net, http, miner);
  }
  return out;
}

// Segment index to its root and planned shard hashes.
struct SegmentFacts {
  std::string root;
  json shard_hashes = json::array();
};

// The map orders segments by index whatever their order in the view; if an id appears twice, the
// later entry overwrites the earlier.
std::map<int64_t, SegmentFacts> SegmentsOf(const json& view) {
  std::map<int64_t, SegmentFacts> out;
  for (const json& s : ListOf(view, "segments")) {
    SegmentFacts& f = out[Number(s, "segment_id")];
    f.root = Text(s, "segment_root");
    f.shard_hashes = ListOf(s, "shard_hashes");
  }
  return out;
}

// The assignment's hash, else the segment's planned hash of its slot.
std::string ShardHashOf(const json& assignment, const std::map<int64_t, SegmentFacts>& segments) {
  std::string hash = Text(assignment, "shard_hash");
  if (!hash.empty()) return hash;
  auto it = segments.find(Number(assignment, "segment_index"));
  if (it == segments.end()) return "";
  const int64_t slot = Number(assignment, "shard_index");
  const json& hashes = it->second.shard_hashes;
  // With three planned hashes, slot 2 gives the last one, while slots 3 and -1 give "".
  return slot >= 0 && static_cast<size_t>(slot) < hashes.size() && hashes[slot].is_string()
             ? hashes[slot].get<std::string>()
             : "";
}

// Keeps the announced order. Together with Circuit it splits the list on one marker, so each
// address lands in exactly one of the two.
std::vector<std::string> NonCircuit(const std::vector<std::string>& addrs) {
  std::vector<std::string> out;
  for (const std::string& a : addrs) {
    if (a.find("/p2p-circuit") == std::string::npos) out.push_back(a);
  }
  return out;
}

std::vector<std::string> Circuit(const std::vector<std::string>& addrs) {
  std::vector<std::string> out;
  for (const std::string& a : addrs) {
    if (a.find("/p2p-circuit") != std::string::npos) out.push_back(a);
  }
  return out;
}

}  // namespace

// Writes one entry per assignment, in the view's order. The miners are asked before the first
// entry is built, and one that fails to answer leaves its peer fields empty without failing the
// plan.
FakeReply NodeUploadPlan(FakeNet& net, http::Client& http, const std::string& intent_id) {
  auto view = IntentOf(net, intent_id);
  if (!view) return view.error();
  const auto segments = SegmentsOf(*view);
  const auto miners = AssignedMiners(net, &http, *view);
  json shards = json::array();
  for (const json& a : ListOf(*view, "assignments")) {
    const int64_t segment = Number(a, "segment_index");
    auto seg = segments.find(segment);
    const std::string hash = ShardHashOf(a, segments);
    const std::string miner = Text(a, "miner_address");
    auto facts = miners.find(miner);
    // Used for an assignment without a miner address, which AssignedMiners leaves out. m may be
    // bound to it, so it must live until the entry is built.
    const MinerFacts none;
    const MinerFacts& m = facts != miners.end() ? facts->second : none;
    // The fake's miners all listen on loopback: their announced addresses are the ones to dial.
    shards.push_back({{"segment_id", segment},
                      {"segment_root", seg != segments.end() ? seg->second.root : ""},
                      {"shard_index", Number(a, "shard_index")},
                      {"shard_hash", hash},
                      {"shard_size", Number(a, "shard_size")},
                      {"miner", miner},
                      {"miner_evm", Text(a, "miner_address_evm")},
                      {"peer_id", m.peer_id},
                      {"public_addrs", NonCircuit(m.peer_addrs)},
                      {"relay_addrs", Circuit(m.peer_addrs)},
                      {"auth_ready", !hash.empty()}});
  }
  return JsonReply(200, {{"intent_id", intent_id},
                         {"user", Text(*view, "user")},
                         {"file_root", Text(*view, "file_root")},
                         {"shards", shards}});
}

FakeReply NodeManifest(FakeNet& net, const std::string& intent_id) {
  auto view = IntentOf(net, intent_id);
  if (!view) return view.error();
  const auto segments = SegmentsOf(*view);
  const auto miners = AssignedMiners(net, nullptr, *view);
  json plan_segments = json::array();
  json roots = json::array();
  // Both arrays are filled in one pass in ascending index, so they line up: segments listed as 2,
  // 0, 1 come out as 0, 1, 2 in each.
  for (const auto& [index, s] : segments) {
    plan_segments.push_back(
        {{"segment_id", index}, {"segment_root", s.root}, {"shard_hashes", s.shard_hashes}});
    roots.push_back(s.root);
  }
  json assignments = json::array();
  for (const json& a : ListOf(*view, "assignments")) {
    // An assignment whose miner is not in the map keeps its entry, with an empty endpoint.
    auto facts = miners.find(Text(a, "miner_address"));
    assignments.push_back({{"segment_id", Number(a, "segment_index")},
                           {"shard_index", Number(a, "shard_index")},
                           {"shard_hash", ShardHashOf(a, segments)},
                           {"endpoint", facts != miners.end() ? facts->second.endpoint : ""}});
  }
  // The empty object as default makes both shard counts read as 0 when the view has no erasure
  // part.
  const json erasure = view->value("erasure", json::object());
  json plan = {{"segments", plan_segments},
               {"segment_roots", roots},
               {"file_root", Text(*view, "file_root")},
               {"assignments", assignments},
               {"receipts", json::array()},
               {"erasure",
                {{"data_shards", Number(erasure, "data_shards")},
                 {"parity_shards", Number(erasure, "parity_shards")}}},
               {"file_size", Number(*view, "file_size")},
               {"segment_size", Number(*view, "segment_size")},
               {"file_name", Text(*view, "file_name")}};
  const json encryption = view->value("encryption", json::object());
  // The key hash decides whether the plan has an "encryption" member at all; without one the
  // member is absent, not empty.
  if (const std::string key_hash = Text(encryption, "key_hash"); !key_hash.empty()) {
    // The intent keeps the segments' nonce base as its content hash, and of the format only
    // its cipher: the clients' one AES-GCM format is the chained segment format.
    auto nonce = core::HexDecode(Text(encryption, "content_hash"));
    const std::string algorithm = Text(encryption, "algorithm");
    // The nonce base changes from hex to base64: "00ff" becomes "AP8=", and text that is not hex
    // becomes "". The cipher name is compared case-sensitively.
    plan["encryption"] = {
        {"key_hash", key_hash},
        {"nonce_base64", nonce ? core::Base64Encode(*nonce) : ""},
        {"algorithm", algorithm == "aes-256-gcm" ? std::string(kSegmentAlgorithm) : algorithm}};
  }
  return JsonReply(200, {{"plan", plan}});
}

}  // namespace zelk::fakenet
