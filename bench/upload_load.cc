// The upload and shard-serving load driver of bench/upload_load.sh.
//
//   upload_load plan ADDRESS UPLOADS SIZE [ROUNDS]
//     prints the fake network's state: the miner ADDRESS active, and intent "intent_load"
//     whose plan assigns ROUNDS (1 unless given) times UPLOADS shards of SIZE bytes and one
//     64 MiB shard to it
//   upload_load run MINER_URL NGINX_URL NGINX_ROOT FSYNC_DIR UPLOADS SIZE CONCURRENCY [ROUNDS
//                   [MINER_PID]]
//     1. ROUNDS times (1 unless given), each round with shards of its own: uploads its UPLOADS
//        shards single-shot, CONCURRENCY at a time, to MINER_URL, and writes the same bytes to
//        new files in FSYNC_DIR with an fsync each, as many at a time, and once more each
//        under a temporary name renamed after its fsync, with the directory fsynced (what the
//        store does to keep a shard whole under its name), the three in turns (each round
//        starting one further on, so that none always finds the disk busy with what another
//        left), and prints the round's rates and the intake's ratios to both, the load
//        average, and with MINER_PID the processor time the miner's threads used for the intake and the
//        time they spent ready to run but waiting for a processor (the intake parses, decodes
//        and hashes every body, where the fsync write only waits for the disk, so a loaded
//        machine slows the one and not the other);
//     2. stores the 64 MiB shard (chunked), writes its bytes to NGINX_ROOT, and fetches it
//        CONCURRENCY at a time from the miner's /shards/ and from nginx, the two in turns over
//        ROUNDS rounds (at least 4), every other round nginx first;
//     and prints the intake's and the fsync write's medians over the rounds, the median of the
//     rounds' ratios with its range, and the same for the serving rates. The disk is shared
//     and one round's fsyncs can wait behind another program's writes, so only the median of
//     several rounds is a figure to compare. Exit status 1 when a request fails.
//   upload_load sidecar MINER_URL STORE_DIR UPLOADS SIZE CONCURRENCY
//     uploads the UPLOADS shards to MINER_URL as step 1 does, then the same shards through an
//     upload sidecar to a libp2p miner that stores them in STORE_DIR (bench/sidecar_path.h),
//     and prints both rates and their ratio.
// The shards are made from a fixed seed, so plan and run agree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_shards.h"
#include "bench/round_spread.h"
#include "bench/thread_cpu.h"
#include "bench/sidecar_path.h"
#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/base64.h"
#include "platform/http/curl_client.h"

namespace {

using nlohmann::json;
using zelk::bench::Bytes;
using zelk::bench::Mbps;
using zelk::bench::RunAll;
using zelk::bench::Robust;
using zelk::bench::RobustOf;
using zelk::bench::Spread;
using Clock = zelk::bench::LoadClock;

std::string HashOf(const std::string& s) {
  return zelk::miner::ServedSectorRoot(
      zelk::core::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 4096);
}

const std::string kIntent = "intent_load";
constexpr size_t kServeSize = size_t{64} << 20;

int Plan(const std::string& address, size_t shards, size_t size) {
  json assignments = json::array();
  for (size_t i = 0; i <= shards; ++i) {
    const std::string data = i < shards ? Bytes(size, static_cast<uint32_t>(i + 1))
                                        : Bytes(kServeSize, 999);
    assignments.push_back({{"miner_address", address}, {"segment_id", 0}, {"shard_index", i},
                           {"shard_hash", HashOf(data)}, {"shard_size", data.size()}});
  }
  std::cout << json{{"chain_id", "zelk-testnet-v2"},
                    {"gateway",
                     {{"miners", {{address, {{"status", "active"},
                                             {"stake_wei", "500000000000000000000"}}}}},
                      {"rewards", {{address, {{"claimable_wei", "0"}}}}},
                      {"intents", {{kIntent, {{"intent_id", kIntent},
                                              {"assignments", assignments}}}}}}}}
                   .dump();
  return 0;
}

std::string UploadBody(size_t index, const std::string& data, std::string_view part) {
  return json{{"intent_id", kIntent}, {"shard_index", index}, {"shard_hash", HashOf(data)},
              {"shard_size", data.size()},
              {"data_base64", zelk::core::Base64Encode(zelk::core::ByteView(
                                  reinterpret_cast<const uint8_t*>(part.data()), part.size()))}}
      .dump();
}

// POST <miner>/upload<query> of one body, handed to the client without a copy (copying 11 MB
// into fresh memory for every request would be timed with the intake); false (with a line on
// standard error) unless the answer has status `want`. With `retry_busy`, a 429 (all upload
// slots taken) is sent again after 20 ms, as a client told to "retry shortly" does, up to 1000
// times.
bool PostUpload(zelk::http::Client& client, const std::string& miner, const std::string& query,
                std::string body, int want, bool retry_busy = false) {
  zelk::http::Request r;
  r.method = "POST";
  r.url = miner + "/upload" + query;
  r.body = std::move(body);
  auto resp = client.Do(r, zelk::http::CancelToken());
  // A busy miner answers before it reads the body and closes the connection, so the client
  // may see the reset of its own write instead of the 429.
  for (int tries = 0; retry_busy && tries < 1000 && (!resp || resp->status == 429); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    resp = client.Do(r, zelk::http::CancelToken());
  }
  if (!resp || resp->status != want) {
    std::cerr << "upload_load: POST " << r.url << ": "
              << (resp ? std::to_string(resp->status) + " " + resp->body : resp.error().Text())
              << "\n";
    return false;
  }
  return true;
}

// The load average over the last minute.
double LoadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

// The planned shards `first` .. `first + count - 1` and their single-shot upload bodies.
void MakeShards(size_t first, size_t count, size_t size, std::vector<std::string>& shards,
                std::vector<std::string>& bodies) {
  shards.clear();
  bodies.clear();
  for (size_t i = first; i < first + count; ++i) {
    shards.push_back(Bytes(size, static_cast<uint32_t>(i + 1)));
    bodies.push_back(UploadBody(i, shards.back(), shards.back()));
  }
}

// Writes each shard to a new file in `dir` with an fsync, `concurrency` at a time, and
// removes the files after the rate is taken; the rate in MB/s, or -1 when a write failed.
// `named`: each file is written under a temporary name, fsynced, renamed to its own and the
// directory fsynced, as a store that keeps a file only whole and under its name must do.
double FsyncWriteRate(const std::string& dir, size_t round, const std::vector<std::string>& shards,
                      size_t concurrency, bool named) {
  auto path = [&](size_t i) {
    return dir + "/raw-" + std::to_string(round) + "-" + std::to_string(i);
  };
  size_t bytes = 0;
  for (const auto& s : shards) bytes += s.size();
  const auto t0 = Clock::now();
  const bool wrote = RunAll(shards.size(), concurrency, [&](size_t i) {
    const std::string target = path(i);
    const std::string written = named ? target + ".tmp" : target;
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, shards[i].data(), shards[i].size()) ==
                  static_cast<ssize_t>(shards[i].size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || !named) return ok;
    if (::rename(written.c_str(), target.c_str()) != 0) return false;
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd < 0) return false;
    ok = ::fsync(dir_fd) == 0;
    ::close(dir_fd);
    return ok;
  });
  const double rate = Mbps(bytes, Clock::now() - t0);
  for (size_t i = 0; i < shards.size(); ++i) ::unlink(path(i).c_str());
  return wrote ? rate : -1;
}

int Run(const std::string& miner, const std::string& nginx, const std::string& nginx_root,
        const std::string& fsync_dir, size_t uploads, size_t size, size_t concurrency,
        size_t rounds, long miner_pid) {
  zelk::http::CurlClient client(zelk::http::ClientOptions{std::chrono::seconds(120)});
  auto post = [&](const std::string& query, std::string body, int want) {
    return PostUpload(client, miner, query, std::move(body), want);
  };
  std::printf("upload_load: %zu uploads of %zu bytes, %zu at a time, %zu rounds\n", uploads, size,
              concurrency, rounds);
  std::vector<double> intakes, raws, ratios, named_ratios, waited;
  for (size_t round = 0; round < rounds; ++round) {
    std::vector<std::string> shards, bodies;
    MakeShards(round * uploads, uploads, size, shards, bodies);
    double miner_cpu_s = 0, miner_waited_s = 0;
    auto take_intake = [&] {
      const auto cpu0 = zelk::bench::ThreadCpuNs(miner_pid);
      const auto delay0 = zelk::bench::ThreadRunDelayNs(miner_pid);
      const auto t0 = Clock::now();
      const bool sent = RunAll(uploads, concurrency,
                               [&](size_t i) { return post("", std::move(bodies[i]), 201); });
      const double rate = Mbps(uploads * size, Clock::now() - t0);
      miner_cpu_s = zelk::bench::Added(cpu0, zelk::bench::ThreadCpuNs(miner_pid), -1) / 1e9;
      miner_waited_s =
          zelk::bench::Added(delay0, zelk::bench::ThreadRunDelayNs(miner_pid), -1) / 1e9;
      return sent ? rate : -1;
    };
    // The three in turns, each round starting one further on: whichever runs right after
    // another finds the disk still busy with what that one left.
    double raw = 0, named = 0, intake = 0;
    const std::function<void()> steps[] = {
        [&] { intake = take_intake(); },
        [&] { raw = FsyncWriteRate(fsync_dir, round, shards, concurrency, false); },
        [&] { named = FsyncWriteRate(fsync_dir, round, shards, concurrency, true); }};
    constexpr const char* kFirst[] = {"intake", "writes", "named writes"};
    for (size_t k = 0; k < 3; ++k) steps[(round + k) % 3]();
    if (intake < 0 || raw < 0 || named < 0) return 1;
    intakes.push_back(intake);
    raws.push_back(raw);
    ratios.push_back(intake / raw);
    named_ratios.push_back(intake / named);
    std::printf("  round %zu (%s first): intake %7.1f MB/s  fsync write %7.1f MB/s  ratio %.3f"
                "  (named %7.1f MB/s, ratio %.3f)  load %.1f",
                round + 1, kFirst[round % 3], intake, raw, intake / raw, named,
                intake / named, LoadAverage());
    if (miner_pid > 0) {
      waited.push_back(miner_waited_s);
      std::printf("  miner %.2f s on processors, %.2f s waiting for one", miner_cpu_s,
                  miner_waited_s);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  const Robust ratio = RobustOf(ratios);

  const std::string big = Bytes(kServeSize, 999);
  const std::string hash = HashOf(big);
  constexpr size_t kChunk = size_t{8} << 20;
  for (size_t at = 0; at < big.size(); at += kChunk) {
    const bool last = at + kChunk >= big.size();
    const std::string query = "?offset=" + std::to_string(at) + (last ? "&final=1" : "");
    if (!post(query, UploadBody(rounds * uploads, big, std::string_view(big).substr(at, kChunk)),
              last ? 201 : 202)) {
      return 1;
    }
  }
  std::ofstream(nginx_root + "/" + hash + ".bin", std::ios::binary) << big;
  auto fetch_rate = [&](const std::string& url) -> double {
    const auto start = Clock::now();
    const bool ok = RunAll(concurrency, concurrency, [&](size_t) {
      zelk::http::Request r;
      r.url = url;
      auto resp = client.Do(r, zelk::http::CancelToken());
      return resp && resp->status == 200 && resp->body.size() == big.size();
    });
    return ok ? Mbps(concurrency * big.size(), Clock::now() - start) : -1;
  };
  // The miner and nginx in turns, as the intake and the fsync write above.
  std::vector<double> served, peer, serve_ratios;
  for (size_t round = 0; round < std::max<size_t>(rounds, 4); ++round) {
    const bool nginx_first = round % 2 == 1;
    double theirs = nginx_first ? fetch_rate(nginx + "/" + hash + ".bin") : 0;
    const double ours = fetch_rate(miner + "/shards/" + hash + "?intent=" + kIntent);
    if (!nginx_first) theirs = fetch_rate(nginx + "/" + hash + ".bin");
    if (ours < 0 || theirs < 0) {
      std::cerr << "upload_load: a shard fetch failed\n";
      return 1;
    }
    served.push_back(ours);
    peer.push_back(theirs);
    serve_ratios.push_back(ours / theirs);
  }
  const Robust serve_ratio = RobustOf(serve_ratios);
  std::printf("  intake      %10.1f MB/s (median of the rounds)\n"
              "  fsync write %10.1f MB/s (median of the rounds)\n"
              "  ratio       %10.3f (intake / fsync, the median of the rounds' ratios, "
              "%.3f-%.3f, %s; target >= 0.8)\n",
              RobustOf(intakes).median, RobustOf(raws).median, ratio.median, ratio.low,
              ratio.high, Spread(ratio).c_str());
  const Robust named_ratio = RobustOf(named_ratios);
  std::printf("  named       %10.3f (intake / the fsync write with its rename and directory fsync "
              "(the same durability as the store's), the median, %.3f-%.3f, %s)\n",
              named_ratio.median, named_ratio.low, named_ratio.high, Spread(named_ratio).c_str());
  if (!waited.empty()) {
    std::printf("  the miner waited %.2f s for a processor in the median round's intake\n",
                RobustOf(waited).median);
  }
  std::printf("  serve 64 MiB %9.1f MB/s (median of the rounds)\n"
              "  nginx 64 MiB %9.1f MB/s (median of the rounds)\n"
              "  ratio       %10.3f (miner / nginx, the median of %zu rounds' ratios, %.3f-%.3f, %s; "
              "target >= 0.8)\n",
              RobustOf(served).median, RobustOf(peer).median, serve_ratio.median,
              serve_ratio.rounds, serve_ratio.low, serve_ratio.high, Spread(serve_ratio).c_str());
  return 0;
}

// The miner's intake against the upload sidecar, both with the same shards, CONCURRENCY at a
// time: the intake first (POST /upload of the running miner, whose upload slots may be fewer
// than CONCURRENCY: busy answers are retried), then the sidecar path of sidecar_path.h.
int Sidecar(const std::string& miner, const std::string& store_dir, size_t uploads, size_t size,
            size_t concurrency) {
  zelk::http::CurlClient client(zelk::http::ClientOptions{std::chrono::seconds(120)});
  std::vector<std::string> shards, bodies;
  MakeShards(0, uploads, size, shards, bodies);
  const auto t0 = Clock::now();
  if (!RunAll(uploads, concurrency,
              [&](size_t i) {
                return PostUpload(client, miner, "", std::move(bodies[i]), 201, true);
              })) {
    return 1;
  }
  const double intake = Mbps(uploads * size, Clock::now() - t0);
  const double sidecar = zelk::bench::SidecarUploadRate(shards, concurrency, store_dir);
  if (sidecar < 0) return 1;
  std::printf("upload_load: %zu uploads of %zu bytes, %zu at a time\n", uploads, size, concurrency);
  std::printf("  miner intake (HTTP)        %10.1f MB/s\n  sidecar over libp2p        %10.1f MB/s\n"
              "  ratio                      %10.3f (sidecar / intake)\n",
              intake, sidecar, sidecar / intake);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if ((a.size() == 4 || a.size() == 5) && a[0] == "plan") {
    const size_t rounds = a.size() == 5 ? std::stoul(a[4]) : 1;
    return Plan(a[1], rounds * std::stoul(a[2]), std::stoul(a[3]));
  }
  if (a.size() >= 8 && a.size() <= 10 && a[0] == "run") {
    const size_t rounds = a.size() >= 9 ? std::max<size_t>(1, std::stoul(a[8])) : 1;
    const long miner_pid = a.size() == 10 ? std::stol(a[9]) : 0;
    return Run(a[1], a[2], a[3], a[4], std::stoul(a[5]), std::stoul(a[6]), std::stoul(a[7]),
               rounds, miner_pid);
  }
  if (a.size() == 6 && a[0] == "sidecar") {
    return Sidecar(a[1], a[2], std::stoul(a[3]), std::stoul(a[4]), std::stoul(a[5]));
  }
  std::cerr << "usage: upload_load plan ADDRESS UPLOADS SIZE [ROUNDS] | run MINER_URL NGINX_URL "
               "NGINX_ROOT FSYNC_DIR UPLOADS SIZE CONCURRENCY [ROUNDS [MINER_PID]] | sidecar MINER_URL STORE_DIR "
               "UPLOADS SIZE CONCURRENCY\n";
  return 2;
}
