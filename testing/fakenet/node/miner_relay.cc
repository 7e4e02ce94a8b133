#include "testing/fakenet/node/miner_relay.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "p2pnet/batch_protocol.h"
#include "platform/core/json_reader.h"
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

// A batch request to the miner at `endpoint` over the batch protocol through the relay circuit
// it announces; none when it announces none (or the circuit fails: HTTP is tried then).
std::optional<FakeReply> ThroughCircuit(FakeNet& net, libp2p::Host& p2p,
                                        const std::string& endpoint, const FakeRequest& request) {
  auto peer = RegistryMinerByEndpoint(net)(endpoint);
  if (!peer || peer->peer_id.empty()) return std::nullopt;
  std::vector<std::string> circuits;
  for (const std::string& a : peer->addrs) {
    if (a.find("/p2p-circuit") != std::string::npos) circuits.push_back(a);
  }
  if (circuits.empty()) return std::nullopt;
  auto reply = p2pnet::SignBatchP2P(libp2p::After(std::chrono::seconds(60)), &p2p,
                                    peer->peer_id, circuits, request.body);
  if (!reply) return std::nullopt;
  FakeReply answer;
  answer.status = reply->status;
  answer.content_type = "application/json";
  answer.body = reply->body + "\n";
  return answer;
}

std::string Trimmed(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

}  // namespace

FakeNet::UploadRelay NodeMinerRelay(FakeNet& net, std::shared_ptr<http::Client> http,
                                    std::shared_ptr<libp2p::Host> p2p) {
  return [&net, http, p2p](const FakeRequest& request) -> FakeReply {
    const RequestTarget t = SplitTarget(request.target);
    if (t.segments == std::vector<std::string>{"sign-batch"}) {
      auto doc = core::ReadJson(request.body);
      if (!doc || !doc->is_object() || !doc->contains("miner_id") ||
          !(*doc)["miner_id"].is_number_integer()) {
        return ErrorReply(400, "miner_id is required");
      }
      auto endpoint = EndpointOfId(net, (*doc)["miner_id"].get<int64_t>());
      if (!endpoint) return endpoint.error();
      if (p2p != nullptr && !storage::EndpointUsable(*endpoint)) {
        if (auto reply = ThroughCircuit(net, *p2p, *endpoint, request)) return *reply;
      }
      return Forward(*http, Trimmed(*endpoint) + "/sign-batch", request);
    }
    const std::string miner = t.Query("miner");
    if (miner.empty()) return ErrorReply(400, "miner is required");
    auto endpoint = EndpointOfAddress(net, miner);
    if (!endpoint) return endpoint.error();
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
