/*
 * Probes a miner endpoint over HTTP and remembers the outcome, reached or not, in a map that
 * copies of the returned function share.
 */
#include "testing/fakenet/node/miner_health.h"

#include <map>
#include <mutex>

namespace zelk::fakenet {

MinerReachable MinerHealthProbe(std::shared_ptr<http::Client> client) {
  struct Seen {
    bool reached = false;
    std::chrono::steady_clock::time_point at;
  };
  struct Memory {
    std::mutex mu;
    std::map<std::string, Seen> seen;
  };
  auto memory = std::make_shared<Memory>();
  return [client, memory](const std::string& endpoint) -> bool {
    if (endpoint.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    {
      // The lock ends before the request is sent, so a slow miner holds up no other caller; two
      // callers that both miss may both probe.
      std::lock_guard lock(memory->mu);
      auto it = memory->seen.find(endpoint);
      if (it != memory->seen.end() && now - it->second.at < kMinerHealthMemory) {
        return it->second.reached;
      }
    }
    std::string url = endpoint;
    while (!url.empty() && url.back() == '/') url.pop_back();
    auto answer = client->Do({.method = "GET", .url = url + "/health", .max_body_bytes = 64 * 1024, .cut_body_at_limit = true},
                             http::CancelToken().WithTimeout(kMinerHealthTimeout));
    // A 404 counts as reached; a 503, a timeout or a refused connection does not.
    const bool reached = answer.has_value() && answer->status > 0 && answer->status < 500;
    std::lock_guard lock(memory->mu);
    if (memory->seen.size() > 1024) memory->seen.clear();
    memory->seen[endpoint] = {reached, std::chrono::steady_clock::now()};
    return reached;
  };
}

}  // namespace zelk::fakenet
