// The fake gateway's relayed shard reads in a burst of repairs: miners behind a NAT, each
// serving two shard streams to one peer at once, read by many clients at once through the
// gateway's one peer and a circuit relay, all on loopback in this process.
//
// Each round starts every client at once; a client reads `--reads` shards one after another,
// each of a holder drawn at random; a read refused is asked again after 2 s and then 5 s, as a
// miner's rebuild asks its failed sources again, and a read is given up once it has taken
// `--patience` seconds (a repair claim's time: the gateway then sees its client gone). A
// holder takes `--serve-ms` to serve a read (its link). A round prints its reads served,
// refused (after the asks again) and given up, the latency of the served ones from their first
// ask (p50, p99, largest) and the round's wall time.
//
// The gateway's reads take turns per holder (HolderReadQueue's default line); the reference
// is the same gateway whose line never holds a read back, so that every read beyond a holder's
// two is answered busy and asked again after its pauses, as before the turns. The two take
// turns round by round, and the last lines give the medians of both and their ratio (the
// turns' over the reference's).
//
//   relay_read_bench [--holders H] [--clients C] [--reads R] [--serve-ms MS]
//                    [--patience S] [--shard-kib K] [--rounds N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "p2pnet/reserve_circuit.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_verify.h"
#include "bench/option_number.h"
#include "platform/libp2p/relay/relay_client.h"
#include "platform/libp2p/relay/tests/test_relay.h"
#include "testing/fakenet/node/holder_read_queue.h"
#include "testing/fakenet/node/relayed_shard_fetch.h"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

struct Options {
  int holders = 6;
  int clients = 48;
  int reads = 4;
  int serve_ms = 150;
  int patience = 8;
  int shard_kib = 256;
  int rounds = 5;
};

constexpr uint64_t kMostOfAnOption = 100000;

bool Parse(int argc, char** argv, Options& o) {
  const bench::NumberOption options[] = {
      {"--holders", &o.holders},   {"--clients", &o.clients},   {"--reads", &o.reads},
      {"--serve-ms", &o.serve_ms}, {"--patience", &o.patience}, {"--shard-kib", &o.shard_kib},
      {"--rounds", &o.rounds}};
  return bench::ParseNumberOptions("relay_read_bench", argc, argv, options, kMostOfAnOption);
}

struct Holder {
  std::shared_ptr<libp2p::Host> host;
  std::shared_ptr<libp2p::relay::RelayClient> relay;
  std::unique_ptr<p2pnet::ShardServer> server;
  std::string endpoint;
  fakenet::MinerPeer peer;
};

struct Round {
  int served = 0, refused = 0, given_up = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0, wall_ms = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
  return v[i];
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Round RunRound(const Options& o, const std::vector<Holder>& holders,
               const std::shared_ptr<libp2p::Host>& gateway, const std::string& hash,
               bool turns, uint32_t seed) {
  auto queue = turns ? std::make_shared<fakenet::HolderReadQueue>()
                     : std::make_shared<fakenet::HolderReadQueue>(
                           fakenet::HolderReadQueue::Limits{.reads_at_once = INT_MAX, .waiting = 0});
  fakenet::MinerByEndpoint lookup = [&holders](const std::string& endpoint)
      -> std::optional<fakenet::MinerPeer> {
    for (const Holder& h : holders) {
      if (h.endpoint == endpoint) return h.peer;
    }
    return std::nullopt;
  };
  fakenet::ShardFetch http = [](const std::string&, const std::string&, const std::string&,
                                const fakenet::ClientGone&) -> core::Result<core::Bytes> {
    return core::Fail("connection refused");
  };
  fakenet::ShardFetch fetch = fakenet::RelayedShardFetch(lookup, gateway, http, queue);
  std::atomic<int> served{0}, refused{0}, given_up{0};
  std::vector<std::vector<double>> latencies(o.clients);
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 pick(seed + uint32_t(c));
      for (int r = 0; r < o.reads; ++r) {
        const Holder& h = holders[pick() % holders.size()];
        const auto asked = Clock::now();
        const auto patience = asked + std::chrono::seconds(o.patience);
        auto got = fetch(h.endpoint, hash, "ab12", [&] { return Clock::now() >= patience; });
        for (auto pause : {std::chrono::seconds(2), std::chrono::seconds(5)}) {
          if (got || Clock::now() + pause >= patience) break;
          std::this_thread::sleep_for(pause);
          got = fetch(h.endpoint, hash, "ab12", [&] { return Clock::now() >= patience; });
        }
        const auto took = Clock::now() - asked;
        if (took >= std::chrono::seconds(o.patience)) {
          ++given_up;
        } else if (got) {
          ++served;
          latencies[c].push_back(std::chrono::duration<double, std::milli>(took).count());
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  Round round;
  round.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  round.served = served;
  round.refused = refused;
  round.given_up = given_up;
  round.p50_ms = Percentile(all, 0.5);
  round.p99_ms = Percentile(all, 0.99);
  round.max_ms = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  return round;
}

void Print(const char* who, const Round& r) {
  std::printf("%-9s served %4d refused %4d given up %4d  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms"
              "  wall %8.1f ms\n",
              who, r.served, r.refused, r.given_up, r.p50_ms, r.p99_ms, r.max_ms, r.wall_ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) return 2;
  auto relay = libp2p::relay::testing::TestRelay::Start();
  const core::Bytes shard(size_t(o.shard_kib) * 1024, 0x5a);
  const std::string hash = p2pnet::ShardCommitment(shard);
  std::vector<Holder> holders(o.holders);
  for (int i = 0; i < o.holders; ++i) {
    Holder& h = holders[i];
    h.host = libp2p::relay::testing::LoopbackHost();
    h.relay = libp2p::relay::RelayClient::Enable(h.host);
    auto server = p2pnet::ShardServer::New(
        h.host, [&shard, ms = o.serve_ms](libp2p::Deadline, const p2pnet::ShardRequest&)
                    -> core::Result<core::Bytes> {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          return shard;
        });
    if (!server) {
      std::fprintf(stderr, "relay_read_bench: %s\n", server.error().Text().c_str());
      return 1;
    }
    h.server = std::move(*server);
    auto circuit = p2pnet::ReserveCircuit(libp2p::After(std::chrono::seconds(10)), h.host.get(),
                                          relay->host().ID().ToString(), {relay->Addr()});
    if (!circuit) {
      std::fprintf(stderr, "relay_read_bench: reservation: %s\n", circuit.error().Text().c_str());
      return 1;
    }
    h.endpoint = "http://127.0.0.1:" + std::to_string(i + 1);
    h.peer = {h.host->ID().ToString(), {*circuit}};
  }
  auto gateway = libp2p::relay::testing::LoopbackHost();
  auto gateway_relay = libp2p::relay::RelayClient::Enable(gateway);
  std::printf("holders %d clients %d reads %d each, serve %d ms, patience %d s, shard %d KiB\n",
              o.holders, o.clients, o.reads, o.serve_ms, o.patience, o.shard_kib);
  std::vector<Round> ref, ours;
  for (int round = 0; round < o.rounds; ++round) {
    const uint32_t seed = 1000u * uint32_t(round);
    // The same draws for both in a round; the order within a pair alternates.
    const bool ref_first = round % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool turns = (k == 0) != ref_first;
      Round r = RunRound(o, holders, gateway, hash, turns, seed);
      Print(turns ? "turns" : "reference", r);
      (turns ? ours : ref).push_back(r);
    }
  }
  auto median = [](const std::vector<Round>& rs, double Round::*field) {
    std::vector<double> v;
    for (const Round& r : rs) v.push_back(r.*field);
    return Median(v);
  };
  auto median_count = [](const std::vector<Round>& rs, int Round::*field) {
    std::vector<double> v;
    for (const Round& r : rs) v.push_back(r.*field);
    return Median(v);
  };
  std::printf("medians of %d rounds each:\n", o.rounds);
  std::printf("%-22s %12s %12s %8s\n", "", "turns", "reference", "ratio");
  auto line = [](const char* what, double a, double b) {
    std::printf("%-22s %12.1f %12.1f %8.2f\n", what, a, b, b > 0 ? a / b : 0.0);
  };
  line("served", median_count(ours, &Round::served), median_count(ref, &Round::served));
  line("refused", median_count(ours, &Round::refused), median_count(ref, &Round::refused));
  line("given up", median_count(ours, &Round::given_up), median_count(ref, &Round::given_up));
  line("p50 ms", median(ours, &Round::p50_ms), median(ref, &Round::p50_ms));
  line("p99 ms", median(ours, &Round::p99_ms), median(ref, &Round::p99_ms));
  line("max ms", median(ours, &Round::max_ms), median(ref, &Round::max_ms));
  line("wall ms", median(ours, &Round::wall_ms), median(ref, &Round::wall_ms));
  for (Holder& h : holders) {
    h.server->Close();
    h.host->Close();
  }
  gateway->Close();
  return 0;
}
