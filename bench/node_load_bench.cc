// The fake chain node under many clients at once: requests a second and their latency.
//
// Starts the fakenet program in node mode (blocks every second, as the soak runs it) with a
// funded account for each client, then runs the clients for a while, each a thread on
// connections of its own asking what miners ask most, at random: the node's status and an
// account query through the chain RPC; the gateway's account, parameters, registry, own miner
// record, repair task board and pending challenges; and a bank send now and then, broadcast
// and then polled until its block has it (a miner's transaction and inclusion wait). Every
// request is answered before the client asks the next; a transport failure or a 5xx answer
// counts as failed. Each round also gives the node's resident memory at its end.
//
// With --held-uploads N, N uploads to the gateway hold its server's body lane the whole round
// (each sends its header and then nothing of its body, as a relayed upload through a slow
// link holds a worker), and the broadcasts' own figures show whether a miner's transaction
// waits behind them. With --busy N, N threads of the benchmark spin through each round beside
// the node, as other processes of a loaded machine do: run at the priority the node would
// have beside them (the body lane lowers its own below the process's, which a benchmark
// already at the lowest priority cannot show).
//
// With --reference PROGRAM the same load runs against that program too, the two taking turns
// round by round, and the last lines give the medians of both and their ratio (this build's
// over the reference's): measure a change of the node against a copy of the program made
// before it, on the same loaded machine in the same minutes.
//
//   node_load_bench [--fakenet PROGRAM] [--reference PROGRAM] [--clients N] [--seconds S]
//                   [--rounds R] [--held-uploads N] [--busy N]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/option_number.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/http/curl_client.h"
#include "platform/http/tests/raw_connection.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

extern char** environ;

namespace {

namespace nodetest = zelk::fakenet::nodetest;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Options {
  std::string program;
  std::string reference;
  int clients = 64;
  int seconds = 10;
  int rounds = 3;
  int held_uploads = 0;
  int busy = 0;
};

struct Node {
  pid_t pid = -1;
  std::string gateway, chain;
};

// Starts `program` in node mode on `genesis`; its first lines name the services' addresses.
Node StartNode(const std::string& program, const std::string& genesis) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {program, "-node", "-genesis", genesis, "-block-interval", "1s",
                                   "-listen", "127.0.0.1:0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Node node;
  if (posix_spawn(&node.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    node.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FILE* from = ::fdopen(out[0], "r");
  char line[512];
  while (from != nullptr && (node.gateway.empty() || node.chain.empty()) &&
         std::fgets(line, sizeof line, from) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.starts_with("gateway ")) node.gateway = text.substr(8);
    if (text.starts_with("chain-rpc ")) node.chain = text.substr(10);
  }
  if (from != nullptr) std::fclose(from);
  return node;
}

void StopNode(Node& node) {
  if (node.pid <= 0) return;
  ::kill(node.pid, SIGTERM);
  int status = 0;
  ::waitpid(node.pid, &status, 0);
  node.pid = -1;
}

std::vector<nodetest::Signer> Signers(int n) {
  std::vector<nodetest::Signer> out;
  for (int i = 0; i < n; ++i) {
    const std::string seed = "node load client " + std::to_string(i);
    out.push_back(nodetest::Signer::FromHex(zelk::core::HexEncode(zelk::core::Sha256(
        zelk::core::ByteView(reinterpret_cast<const uint8_t*>(seed.data()), seed.size())))));
  }
  return out;
}

std::string WriteGenesis(const std::vector<nodetest::Signer>& signers) {
  json accounts = json::array();
  for (const auto& s : signers) {
    accounts.push_back({{"address", s.bech32},
                        {"coins", {{{"denom", "wei"}, {"amount", "1000000000000000000000"}}}}});
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("node-load-genesis-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << json{{"accounts", accounts}}.dump();
  return path.string();
}

struct Tally {
  std::vector<float> ms;  // each answered request's time
  std::vector<float> broadcast_ms;  // each answered broadcast's
  size_t broadcasts = 0;            // asked
  size_t failed = 0;
  size_t included = 0;  // sends seen in a block
};

// One client: a random mix of reads and, at most every two seconds, a send and its inclusion
// polls, until `until`.
Tally RunClient(const Node& node, const nodetest::Signer& me, int index, Clock::time_point until) {
  zelk::http::ClientOptions options;
  options.timeout = std::chrono::seconds(30);
  zelk::http::CurlClient client(options);
  std::mt19937 rng(uint32_t(index) * 7919u + 1);
  Tally tally;
  auto ask = [&](std::string method, std::string url, std::string body = "",
                 std::vector<float>* also = nullptr) -> std::optional<json> {
    zelk::http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    if (!request.body.empty()) request.header.Set("Content-Type", "application/json");
    const auto start = Clock::now();
    auto reply = client.Do(request, zelk::http::CancelToken());
    const float ms = std::chrono::duration<float, std::milli>(Clock::now() - start).count();
    if (!reply || reply->status >= 500) {
      ++tally.failed;
      return std::nullopt;
    }
    tally.ms.push_back(ms);
    if (also != nullptr) also->push_back(ms);
    auto doc = json::parse(reply->body, nullptr, false);
    return doc.is_discarded() ? json() : doc;
  };
  const std::string hex = "0x" + zelk::core::HexEncode(zelk::core::ByteView(me.address.data(), me.address.size()));
  cosmos::auth::v1beta1::QueryAccountRequest account_ask;
  account_ask.Address = me.bech32;
  const json abci = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "abci_query"},
                     {"params", {{"path", "/cosmos.auth.v1beta1.Query/Account"},
                                 {"data", zelk::core::HexEncode(*account_ask.Marshal())}}}};
  std::optional<uint64_t> number, sequence;
  std::string pending;
  Clock::time_point next_send = Clock::now() + std::chrono::milliseconds(rng() % 2000);
  while (Clock::now() < until) {
    switch (rng() % 10) {
      case 0:
        ask("GET", node.chain + "/status");
        break;
      case 1:
        ask("POST", node.chain + "/", abci.dump());
        break;
      case 2:
      case 3:
        if (auto doc = ask("GET", node.gateway + "/accounts/" + me.bech32);
            doc && doc->contains("nonce") && !sequence) {
          number = std::stoull((*doc)["account_number"].get<std::string>());
          sequence = std::stoull((*doc)["nonce"].get<std::string>());
        }
        break;
      case 4:
        ask("GET", node.gateway + "/params");
        break;
      case 5:
        ask("GET", node.gateway + "/miners");
        break;
      case 6:
        ask("GET", node.gateway + "/miners/" + hex);
        break;
      case 7:
        ask("GET", node.gateway + "/repairs/chain");
        break;
      case 8:
        ask("GET", node.gateway + "/challenges?pending=true&miner=" + hex);
        break;
      default:
        if (!pending.empty()) {
          auto doc = ask("GET", node.gateway + "/txs/" + pending + "/result");
          if (doc && doc->contains("height")) {
            ++tally.included;
            ++*sequence;
            pending.clear();
          }
        } else if (number && Clock::now() >= next_send) {
          nodetest::TxOptions tx;
          tx.sequence = *sequence;
          tx.fee = 1;
          const zelk::core::Bytes bytes =
              nodetest::SignedTx(*number, me, {nodetest::Send(me.bech32, me.bech32, 1)}, tx);
          ++tally.broadcasts;
          auto doc = ask("POST", node.gateway + "/tx/broadcast",
                         json{{"tx_bytes", zelk::core::Base64Encode(bytes)}}.dump(),
                         &tally.broadcast_ms);
          if (doc && doc->value("code", 1) == 0) {
            pending = doc->value("txhash", "");
          } else {
            sequence.reset();  // asked again from the account
          }
          next_send = Clock::now() + std::chrono::seconds(2);
        }
    }
  }
  return tally;
}

// The process's resident memory in MiB, from its status file.
double ResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

int64_t HeightOf(const Node& node) {
  zelk::http::CurlClient client;
  zelk::http::Request request;
  request.url = node.chain + "/status";
  auto reply = client.Do(request, zelk::http::CancelToken());
  if (!reply) return 0;
  auto doc = json::parse(reply->body, nullptr, false);
  if (doc.is_discarded()) return 0;
  return std::stoll(doc["result"]["sync_info"]["latest_block_height"].get<std::string>());
}

struct Figures {
  double per_second = 0, p50 = 0, p99 = 0, blocks_per_second = 0, resident_mib = 0;
  double broadcast_p50 = 0, broadcast_p99 = 0;
  size_t broadcasts = 0, broadcasts_answered = 0;
  size_t failed = 0, included = 0;
  bool ok = false;
};

Figures RunRound(const std::string& program, const std::string& genesis,
                 const std::vector<nodetest::Signer>& signers, const Options& o) {
  Figures f;
  Node node = StartNode(program, genesis);
  if (node.pid <= 0 || node.gateway.empty() || node.chain.empty()) {
    StopNode(node);
    return f;
  }
  const int64_t first = HeightOf(node);
  // Each held upload: its header block and one byte of a body it never finishes.
  std::vector<std::unique_ptr<zelk::http::testing::RawConnection>> held;
  const int gateway_port = std::atoi(node.gateway.substr(node.gateway.rfind(':') + 1).c_str());
  for (int i = 0; i < o.held_uploads; ++i) {
    held.push_back(std::make_unique<zelk::http::testing::RawConnection>(gateway_port));
    held.back()->Send("POST /upload?miner=0x00 HTTP/1.1\r\nHost: bench\r\n"
                      "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n{");
  }
  const auto start = Clock::now();
  const auto until = start + std::chrono::seconds(o.seconds);
  std::atomic<bool> spin{true};
  std::vector<std::thread> spinners;
  for (int i = 0; i < o.busy; ++i) {
    spinners.emplace_back([&spin] {
      volatile uint64_t n = 0;
      while (spin.load(std::memory_order_relaxed)) n = n + 1;
    });
  }
  std::vector<Tally> tallies(signers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < signers.size(); ++i) {
    threads.emplace_back([&, i] { tallies[i] = RunClient(node, signers[i], int(i), until); });
  }
  for (auto& t : threads) t.join();
  spin = false;
  for (auto& t : spinners) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int64_t last = HeightOf(node);
  f.resident_mib = ResidentMiB(node.pid);
  held.clear();
  StopNode(node);
  std::vector<float> all, broadcasts;
  for (const Tally& t : tallies) {
    all.insert(all.end(), t.ms.begin(), t.ms.end());
    broadcasts.insert(broadcasts.end(), t.broadcast_ms.begin(), t.broadcast_ms.end());
    f.broadcasts += t.broadcasts;
    f.failed += t.failed;
    f.included += t.included;
  }
  if (all.empty()) return f;
  std::sort(all.begin(), all.end());
  f.per_second = double(all.size()) / seconds;
  f.p50 = all[all.size() / 2];
  f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.blocks_per_second = double(last - first) / seconds;
  f.broadcasts_answered = broadcasts.size();
  if (!broadcasts.empty()) {
    std::sort(broadcasts.begin(), broadcasts.end());
    f.broadcast_p50 = broadcasts[broadcasts.size() / 2];
    f.broadcast_p99 = broadcasts[std::min(broadcasts.size() - 1, broadcasts.size() * 99 / 100)];
  }
  f.ok = true;
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string Load() {
  double load[3] = {};
  if (::getloadavg(load, 3) < 1) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", load[0]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.program = (std::filesystem::path(argv[0]).parent_path() / "../testing/fakenet/fakenet").string();
  for (int i = 1; i < argc; i += 2) {
    const std::string key = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "node_load_bench: %s wants a value\n", key.c_str());
      return 2;
    }
    const std::string value = argv[i + 1];
    // The counts a round may ask for: at least one client, second and round; none or more
    // held uploads and busy threads.
    const struct {
      const char* name;
      int* target;
      uint64_t least, most;
    } numbers[] = {{"--clients", &o.clients, 1, 4096},    {"--seconds", &o.seconds, 1, 3600},
                   {"--rounds", &o.rounds, 1, 1000},      {"--held-uploads", &o.held_uploads, 0, 4096},
                   {"--busy", &o.busy, 0, 1024}};
    if (key == "--fakenet") {
      o.program = value;
      continue;
    }
    if (key == "--reference") {
      o.reference = value;
      continue;
    }
    bool known = false;
    for (const auto& n : numbers) {
      if (key != n.name) continue;
      known = true;
      auto v = zelk::bench::OptionNumber("node_load_bench", key, value, n.least, n.most);
      if (!v) return 2;
      *n.target = static_cast<int>(*v);
    }
    if (!known) {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  const auto signers = Signers(o.clients);
  const std::string genesis = WriteGenesis(signers);
  std::vector<std::pair<std::string, std::string>> programs = {{"this build", o.program}};
  if (!o.reference.empty()) programs.push_back({"reference", o.reference});
  std::vector<std::vector<Figures>> runs(programs.size());
  std::printf("%d clients, %d s a round, %d rounds, %d uploads holding the body lane, %d busy "
              "threads\n",
              o.clients, o.seconds, o.rounds, o.held_uploads, o.busy);
  for (int r = 0; r < o.rounds; ++r) {
    for (size_t p = 0; p < programs.size(); ++p) {
      const Figures f = RunRound(programs[p].second, genesis, signers, o);
      if (!f.ok) {
        std::fprintf(stderr, "%s: the node did not start or answered nothing\n",
                     programs[p].second.c_str());
        std::filesystem::remove(genesis);
        return 1;
      }
      runs[p].push_back(f);
      std::printf("round %d %-10s  %8.0f requests/s  p50 %7.1f ms  p99 %7.1f ms  broadcasts "
                  "answered %zu/%zu p50 %7.1f ms p99 %7.1f ms  failed %zu  sends in blocks %zu  blocks/s %.2f  "
                  "resident %.0f MiB  load %s\n",
                  r + 1, programs[p].first.c_str(), f.per_second, f.p50, f.p99,
                  f.broadcasts_answered, f.broadcasts, f.broadcast_p50,
                  f.broadcast_p99, f.failed, f.included, f.blocks_per_second, f.resident_mib,
                  Load().c_str());
      std::fflush(stdout);
    }
  }
  std::filesystem::remove(genesis);
  std::vector<double> rate[2], p99[2], sent[2], sent_p99[2], included[2];
  for (size_t p = 0; p < programs.size(); ++p) {
    for (const Figures& f : runs[p]) {
      rate[p].push_back(f.per_second);
      p99[p].push_back(f.p99);
      sent[p].push_back(f.broadcast_p50);
      sent_p99[p].push_back(f.broadcast_p99);
      included[p].push_back(double(f.included));
    }
    std::printf("median %-10s  %8.0f requests/s  p99 %7.1f ms  broadcasts p50 %7.1f ms p99 %7.1f "
                "ms  sends in blocks %.0f\n",
                programs[p].first.c_str(), Median(rate[p]), Median(p99[p]), Median(sent[p]),
                Median(sent_p99[p]), Median(included[p]));
  }
  if (programs.size() == 2) {
    std::printf("requests/s this build over reference: %.2f; p99 this build over reference: %.2f\n",
                Median(rate[0]) / Median(rate[1]), Median(p99[0]) / Median(p99[1]));
    if (Median(included[1]) > 0 && Median(sent[1]) > 0) {
      std::printf("broadcasts this build over reference: p50 %.2f, p99 %.2f; sends in blocks %.2f\n",
                  Median(sent[0]) / Median(sent[1]), Median(sent_p99[0]) / Median(sent_p99[1]),
                  Median(included[0]) / Median(included[1]));
    } else {
      std::printf("broadcasts: the reference answered none within the client's time\n");
    }
  }
  return 0;
}
