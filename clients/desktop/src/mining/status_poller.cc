// The poller of a running miner's /status: its reachability and libp2p peer id, stored and
// announced when they change. It asks the address the miner listens on (see StatusBaseUrl),
// one request at a time, and ends at the first cycle that finds no miner recorded, or when the
// manager goes (a request in flight is then cut short).
#include <thread>

#include "clients/desktop/src/mining/config/listen_port.h"
#include "clients/desktop/src/mining/mining_shared.h"
#include "platform/core/json_reader.h"
#include "platform/http/curl_client.h"

namespace zelk::desktop::mining {
namespace {

// A status reply is a few kilobytes; more is not one.
constexpr size_t kMaxStatusBytes = size_t{1} << 20;

std::string TextMember(const nlohmann::ordered_json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One request for the status, answered with its body when it succeeds with a 2xx. The client
// (and so libcurl, set up at its first use) lives only inside the caller's CallOut.
std::optional<std::string> FetchStatus(const std::string& url, const http::CancelToken& ending) {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.max_body_bytes = kMaxStatusBytes;
  options.max_redirects = 0;
  http::CurlClient client(options);
  http::Request request;
  request.url = url;
  auto reply = client.Do(request, ending);
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  return std::move(reply->body);
}

void PollMinerStatus(SharedPtr s, std::string url) {
  do {
    {
      core::MutexLock lock(s->mu);
      if (!s->state.Running()) return;
    }
    std::optional<std::string> body;
    if (!s->CallOut([&] { body = FetchStatus(url, s->Ending()); })) return;
    if (!body) continue;
    auto doc = core::ReadJson(*body, kMaxStatusBytes);
    if (!doc) continue;
    const std::string reachability = doc->is_object() ? TextMember(*doc, "reachability") : "";
    const std::string peer_id = doc->is_object() ? TextMember(*doc, "peer_id") : "";
    bool changed = false;
    {
      core::MutexLock lock(s->mu);
      if (!s->state.Running()) return;
      if (s->state.reachability != reachability || s->state.peer_id != peer_id) {
        s->state.reachability = reachability;
        s->state.peer_id = peer_id;
        changed = true;
      }
    }
    if (changed) EmitMiningStatus(*s);
  } while (s->Sleep(kStatusPollPeriod));
}

}  // namespace

void StartMinerStatusPoller(const SharedPtr& s, const std::string& listen) {
  std::optional<std::string> base = StatusBaseUrl(listen);
  if (!base) return;
  std::thread(PollMinerStatus, s, *base + "/status").detach();
}

}  // namespace zelk::desktop::mining
