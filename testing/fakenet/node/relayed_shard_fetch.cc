#include "testing/fakenet/node/relayed_shard_fetch.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "p2pnet/shard_fetch_p2p.h"
#include "p2pnet/shard_server.h"
#include "platform/core/json_reader.h"
#include "testing/fakenet/routes.h"
#include "x/storage/types/peer/endpoint.h"

namespace zelk::fakenet {
namespace {

constexpr auto kRelayedFetchTimeout = std::chrono::seconds(60);
// A miner serves two shard streams to one peer at once, and the gateway is one peer for every
// client it reads for: a read the miner answers busy is asked again after a pause (a quarter
// second, doubling up to two), for at most this long.
constexpr std::chrono::milliseconds kBusyRetryFor = std::chrono::seconds(10);
constexpr auto kFirstBusyPause = std::chrono::milliseconds(250);
constexpr auto kLongestBusyPause = std::chrono::milliseconds(2000);

// The miner answered the read with its busy status ("shard peer %s: status 3").
bool Busy(const core::Error& e) {
  return e.Text().ends_with(": status " + std::to_string(p2pnet::kStatusBusy));
}

// The circuit read's error, the miner's status named ("shard peer %s: status 1 (not found)").
std::string CircuitFailure(const core::Error& e) {
  std::string text = e.Text();
  for (auto [status, word] : {std::pair{p2pnet::kStatusNotFound, "not found"},
                              std::pair{p2pnet::kStatusBadRequest, "bad request"},
                              std::pair{p2pnet::kStatusBusy, "busy"}}) {
    if (text.ends_with(": status " + std::to_string(status))) return text + " (" + word + ")";
  }
  return text;
}

std::vector<std::string> Circuits(const std::vector<std::string>& addrs) {
  std::vector<std::string> out;
  for (const std::string& a : addrs) {
    if (a.find("/p2p-circuit") != std::string::npos) out.push_back(a);
  }
  return out;
}

}  // namespace

MinerByEndpoint RegistryMinerByEndpoint(FakeNet& net) {
  return [&net](const std::string& endpoint) -> std::optional<MinerPeer> {
    FakeReply list = net.Handle(Service::kGateway, {"GET", "/miners", "", {}});
    auto doc = core::ReadJson(list.body);
    if (list.status != 200 || !doc || !doc->contains("miners") || !(*doc)["miners"].is_array()) {
      return std::nullopt;
    }
    for (const auto& m : (*doc)["miners"]) {
      if (!m.contains("endpoint") || !m["endpoint"].is_string() ||
          m["endpoint"].get<std::string>() != endpoint) {
        continue;
      }
      MinerPeer peer;
      if (m.contains("peer_id") && m["peer_id"].is_string()) peer.peer_id = m["peer_id"].get<std::string>();
      if (m.contains("peer_addrs") && m["peer_addrs"].is_array()) {
        for (const auto& a : m["peer_addrs"]) {
          if (a.is_string()) peer.addrs.push_back(a.get<std::string>());
        }
      }
      return peer;
    }
    return std::nullopt;
  };
}

ShardFetch RelayedShardFetch(MinerByEndpoint lookup, std::shared_ptr<libp2p::Host> host,
                             ShardFetch http, std::shared_ptr<HolderReadQueue> turns,
                             std::shared_ptr<CircuitReadTimes> times) {
  return [lookup = std::move(lookup), host = std::move(host), http = std::move(http),
          turns = std::move(turns), times = std::move(times)](const std::string& endpoint, const std::string& hash,
                                    const std::string& intent,
                                    const ClientGone& gone) -> core::Result<core::Bytes> {
    std::optional<core::Error> circuit_error;
    if (!storage::EndpointUsable(endpoint)) {
      if (auto peer = lookup(endpoint); peer && !peer->peer_id.empty()) {
        const std::vector<std::string> circuits = Circuits(peer->addrs);
        const auto start = std::chrono::steady_clock::now();
        std::optional<HolderReadQueue::Turn> turn;
        if (!circuits.empty()) {
          auto taken = turns->Take(peer->peer_id, start + kBusyRetryFor, gone);
          if (taken) {
            turn.emplace(std::move(*taken));
          } else if (taken.error() == HolderReadQueue::Refusal::kClientGone) {
            // Nobody waits for the answer: neither the circuit nor HTTP is asked.
            return core::Fail("shard peer " + peer->peer_id + ": " +
                              RefusalText(taken.error(), turns->limits(), kBusyRetryFor));
          } else {
            circuit_error = core::Error::New("shard peer " + peer->peer_id + ": " +
                                             RefusalText(taken.error(), turns->limits(),
                                                         kBusyRetryFor));
          }
        }
        if (turn) {
          std::chrono::milliseconds pause = kFirstBusyPause;
          for (;;) {
            const auto asked = std::chrono::steady_clock::now();
            auto got = p2pnet::FetchShardP2P(libp2p::After(kRelayedFetchTimeout), host.get(),
                                             peer->peer_id, circuits,
                                             {.hash = hash, .cid = "", .intent = intent}, gone);
            if (got) {
              times->Add(peer->peer_id, got->size(), std::chrono::steady_clock::now() - asked);
              return got;
            }
            // Nobody waits for the answer: the miner's stream was reset, HTTP is not asked.
            if (gone && gone()) return got;
            circuit_error = got.error();
            if (!Busy(got.error()) ||
                std::chrono::steady_clock::now() + pause - start > kBusyRetryFor) {
              break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kLongestBusyPause);
          }
        }
      }
    }
    auto direct = http(endpoint, hash, intent, gone);
    if (direct || !circuit_error) return direct;
    // Both ways failed: the circuit's reason is the one that tells of a miner behind a NAT.
    return core::Fail(core::Error::WrapText("over its relay circuit: " +
                                                CircuitFailure(*circuit_error) + "; over HTTP: " +
                                                direct.error().Text(),
                                            direct.error()));
  };
}

}  // namespace zelk::fakenet
