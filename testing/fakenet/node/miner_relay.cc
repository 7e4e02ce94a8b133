#include "testing/fakenet/node/miner_relay.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "p2pnet/batch_protocol.h"
#include "p2pnet/chunk_offset.h"
#include "p2pnet/shard_upload.h"
#include "platform/core/base64.h"
#include "platform/core/parse_number.h"
#include "platform/core/json_reader.h"
#include "platform/libp2p/errors.h"
#include "testing/fakenet/node/relayed_shard_fetch.h"
#include "x/storage/types/peer/endpoint.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// The endpoint of the miner the registry holds under `address`, or the reply that says why not.
std::expected<std::string, FakeReply> EndpointOfAddress(FakeNet& net, const std::string& address) {
  FakeReply record = net.Handle(Service::kGateway, {"GET", "/miners/" + address, "", {}});
  if (record.status != 200)
    return std::unexpected(ErrorReply(404, "miner " + address + " not found"));
  auto doc = core::ReadJson(record.body);
  if (!doc || !doc->contains("endpoint") || !(*doc)["endpoint"].is_string()) {
    return std::unexpected(ErrorReply(502, "miner " + address + " has no endpoint"));
  }
  return (*doc)["endpoint"].get<std::string>();
}

std::expected<std::string, FakeReply> EndpointOfId(FakeNet& net, int64_t id) {
  FakeReply list = net.Handle(Service::kGateway, {"GET", "/miners", "", {}});
  auto doc = core::ReadJson(list.body);
  if (list.status != 200 || !doc || !doc->contains("miners")) {
    return std::unexpected(ErrorReply(502, "the miner registry cannot be read"));
  }
  for (const auto& m : (*doc)["miners"]) {
    if (m.contains("miner_id") && m["miner_id"].is_number_integer() &&
        m["miner_id"].get<int64_t>() == id && m.contains("endpoint") && m["endpoint"].is_string()) {
      return m["endpoint"].get<std::string>();
    }
  }
  return std::unexpected(ErrorReply(404, "miner id " + std::to_string(id) + " not found"));
}

FakeReply Forward(http::Client& http, const std::string& url, const FakeRequest& request) {
  http::Request out{.method = "POST", .url = url, .body = request.body};
  for (const auto& [name, value] : request.header.Fields()) {
    const std::string lower = LowerAscii(name);
    if (lower == "host" || lower == "content-length" || lower == "connection" ||
        lower == "transfer-encoding") {
      continue;
    }
    out.header.Add(name, value);
  }
  auto reply = http.Do(out, http::CancelToken());
  if (!reply) return ErrorReply(502, "relay to the miner: " + reply.error().Text());
  FakeReply answer;
  answer.status = reply->status;
  const std::string type = reply->header.Get("Content-Type");
  answer.content_type = type.empty() ? "application/json" : type;
  answer.body = std::move(reply->body);
  return answer;
}

std::string Trimmed(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

// The peer id and relay circuits the miner at `endpoint` announces; none without a circuit.
std::optional<MinerPeer> CircuitsOf(const MinerByEndpoint& lookup, const std::string& endpoint) {
  auto peer = lookup(endpoint);
  if (!peer || peer->peer_id.empty()) return std::nullopt;
  std::vector<std::string> circuits;
  for (const std::string& a : peer->addrs) {
    if (a.find("/p2p-circuit") != std::string::npos) circuits.push_back(a);
  }
  if (circuits.empty()) return std::nullopt;
  return MinerPeer{peer->peer_id, std::move(circuits)};
}

// An upload (a whole shard, or the chunk at ?offset= with ?final=1 on the last) to the miner at
// `endpoint` over the upload protocol through its relay circuit: the document without its
// "data_base64", which becomes the body, and with the authorisation headers as its "auth" when
// it has none. The miner's answer comes back as its HTTP route gives it (201 with the receipt,
// 202 {"received"} for a chunk before the last); a busy miner 429, a chunk at another offset
// than the miner's 409 {"received"}, any other failure 502.
std::optional<FakeReply> UploadThroughCircuit(const MinerByEndpoint& lookup, libp2p::Host& p2p,
                                              const std::string& endpoint,
                                              const RequestTarget& t, const FakeRequest& request) {
  auto peer = CircuitsOf(lookup, endpoint);
  if (!peer) return std::nullopt;
  auto parsed = core::ReadJson(request.body);
  if (!parsed || !parsed->is_object()) return ErrorReply(400, "invalid upload document");
  json doc = json::parse(parsed->dump());
  auto data_it = doc.find("data_base64");
  if (data_it == doc.end() || !data_it->is_string()) return ErrorReply(400, "data_base64 is required");
  auto data = core::Base64DecodeStrict(data_it->get<std::string>());
  if (!data) return ErrorReply(400, "data_base64: " + data.error().Text());
  doc.erase("data_base64");
  if (!doc.contains("auth")) {
    auto number = [](const std::string& text) -> json {
      auto v = core::ParseUint(text, 10, 64);
      return v ? json(*v) : json(text);
    };
    doc["auth"] = {{"signature", request.header.Get("X-Ostrel-Upload-Signature")},
                   {"nonce", number(request.header.Get("X-Ostrel-Upload-Nonce"))},
                   {"expiry", number(request.header.Get("X-Ostrel-Upload-Expiry"))}};
  }
  int64_t offset = 0;
  const bool chunked = !t.Query("offset").empty();
  if (chunked) {
    auto v = core::ParseInt(t.Query("offset"), 10, 64);
    if (!v || *v < 0) return ErrorReply(400, "invalid offset");
    offset = *v;
  }
  const bool final = !chunked || t.Query("final") == "1" || t.Query("final") == "true";
  auto answer = p2pnet::UploadShardChunk(libp2p::After(std::chrono::seconds(120)), &p2p,
                                         peer->peer_id, peer->addrs, doc.dump(), *data, offset,
                                         final);
  if (!answer) {
    const std::string text = answer.error().Text();
    if (text.find(p2pnet::kUploadBusyText) != std::string::npos) return ErrorReply(429, text);
    // A chunk that does not start where the miner's bytes end (one whose answer was lost on
    // an ended circuit, sent again): 409 with the count, as the miner's route answers, so
    // that the client goes on from there.
    if (auto received = p2pnet::ReceivedOfOffsetMismatch(text)) {
      return JsonReply(409, {{"error", text}, {"received", *received}});
    }
    return ErrorReply(502, "relay to the miner over its relay circuit: " + text);
  }
  FakeReply reply;
  reply.status = final ? 201 : 202;
  reply.content_type = "application/json";
  reply.body = std::string(answer->begin(), answer->end());
  if (reply.body.empty() || reply.body.back() != '\n') reply.body += "\n";
  return reply;
}

// A batch request to the miner at `endpoint` over the batch protocol through the relay circuit
// it announces; none when it announces none. A request whose circuit ended before the answer
// came (a relay cuts each circuit after two minutes) is sent once more, on a circuit dialled
// again: the miner answers a batch it signed with the same signature. When both fail, HTTP is
// tried, and its failure is answered with both causes.
std::optional<FakeReply> ThroughCircuit(const MinerByEndpoint& lookup, libp2p::Host& p2p,
                                        http::Client& http, const std::string& endpoint,
                                        const FakeRequest& request) {
  auto peer = CircuitsOf(lookup, endpoint);
  if (!peer) return std::nullopt;
  const std::vector<std::string>& circuits = peer->addrs;
  const libp2p::Deadline deadline = libp2p::After(std::chrono::seconds(60));
  auto reply = p2pnet::SignBatchP2P(deadline, &p2p, peer->peer_id, circuits, request.body);
  if (!reply && !reply.error().Is(libp2p::kDeadlineExceeded)) {
    reply = p2pnet::SignBatchP2P(deadline, &p2p, peer->peer_id, circuits, request.body);
  }
  if (!reply) {
    FakeReply over_http = Forward(http, Trimmed(endpoint) + "/sign-batch", request);
    if (over_http.status != 502) return over_http;
    auto why = core::ReadJson(over_http.body);
    const std::string http_error = why && why->is_object() && why->contains("error") &&
                                           (*why)["error"].is_string()
                                       ? (*why)["error"].get<std::string>()
                                       : over_http.body;
    return ErrorReply(502, "relay to the miner over its relay circuit: " + reply.error().Text() +
                               "; " + http_error);
  }
  FakeReply answer;
  answer.status = reply->status;
  answer.content_type = "application/json";
  answer.body = reply->body + "\n";
  return answer;
}

}  // namespace

FakeNet::UploadRelay NodeMinerRelay(FakeNet& net, std::shared_ptr<http::Client> http,
                                    std::shared_ptr<libp2p::Host> p2p, MinerByEndpoint circuits,
                                    EndpointOfMinerId endpoints) {
  if (!circuits) circuits = RegistryMinerByEndpoint(net);
  if (!endpoints) endpoints = [&net](int64_t id) { return EndpointOfId(net, id); };
  return [&net, http, p2p, circuits, endpoints](const FakeRequest& request) -> FakeReply {
    const RequestTarget t = SplitTarget(request.target);
    if (t.segments == std::vector<std::string>{"sign-batch"}) {
      auto doc = core::ReadJson(request.body);
      if (!doc || !doc->is_object() || !doc->contains("miner_id") ||
          !(*doc)["miner_id"].is_number_integer()) {
        return ErrorReply(400, "miner_id is required");
      }
      auto endpoint = endpoints((*doc)["miner_id"].get<int64_t>());
      if (!endpoint) return endpoint.error();
      if (p2p != nullptr && !storage::EndpointUsable(*endpoint)) {
        if (auto reply = ThroughCircuit(circuits, *p2p, *http, *endpoint, request)) return *reply;
      }
      return Forward(*http, Trimmed(*endpoint) + "/sign-batch", request);
    }
    const std::string miner = t.Query("miner");
    if (miner.empty()) return ErrorReply(400, "miner is required");
    auto endpoint = EndpointOfAddress(net, miner);
    if (!endpoint) return endpoint.error();
    if (p2p != nullptr && !storage::EndpointUsable(*endpoint)) {
      if (auto reply = UploadThroughCircuit(circuits, *p2p, *endpoint, t, request)) return *reply;
    }
    std::string url = Trimmed(*endpoint) + "/upload";
    std::string query;
    for (const auto& [key, value] : t.query) {
      if (key == "miner") continue;
      query += (query.empty() ? "?" : "&") + key + "=" + value;
    }
    return Forward(*http, url + query, request);
  };
}

}  // namespace zelk::fakenet
