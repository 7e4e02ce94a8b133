// The upload and shard-serving load driver of bench/upload_load.sh.
//
//   upload_load plan ADDRESS UPLOADS SIZE
//     prints the fake network's state: the miner ADDRESS active, and intent "intent_load"
//     whose plan assigns UPLOADS shards of SIZE bytes and one 64 MiB shard to it
//   upload_load run MINER_URL NGINX_URL NGINX_ROOT FSYNC_DIR UPLOADS SIZE CONCURRENCY
//     1. uploads the UPLOADS shards single-shot, CONCURRENCY at a time, to MINER_URL;
//     2. writes the same bytes to new files in FSYNC_DIR with an fsync each, as many at a time;
//     3. stores the 64 MiB shard (chunked), writes its bytes to NGINX_ROOT, and fetches it
//        CONCURRENCY at a time from the miner's /shards/ and from nginx, 4 rounds each;
//     and prints each rate in MB/s with the two ratios. Exit status 1 when a request fails.
//   upload_load sidecar MINER_URL STORE_DIR UPLOADS SIZE CONCURRENCY
//     uploads the UPLOADS shards to MINER_URL as step 1 does, then the same shards through an
//     upload sidecar to a libp2p miner that stores them in STORE_DIR (bench/sidecar_path.h),
//     and prints both rates and their ratio.
// The shards are made from a fixed seed, so plan and run agree.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_shards.h"
#include "bench/sidecar_path.h"
#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/base64.h"
#include "platform/http/curl_client.h"

namespace {

using nlohmann::json;
using zelk::bench::Bytes;
using zelk::bench::Mbps;
using zelk::bench::RunAll;
using Clock = zelk::bench::LoadClock;

std::string HashOf(const std::string& s) {
  return zelk::miner::ServedSectorRoot(
      zelk::core::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 4096);
}

const std::string kIntent = "intent_load";
constexpr size_t kServeSize = size_t{64} << 20;

int Plan(const std::string& address, size_t uploads, size_t size) {
  json assignments = json::array();
  for (size_t i = 0; i <= uploads; ++i) {
    const std::string data = i < uploads ? Bytes(size, static_cast<uint32_t>(i + 1))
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

// The planned shards and their single-shot upload bodies.
void MakeShards(size_t uploads, size_t size, std::vector<std::string>& shards,
                std::vector<std::string>& bodies) {
  for (size_t i = 0; i < uploads; ++i) {
    shards.push_back(Bytes(size, static_cast<uint32_t>(i + 1)));
    bodies.push_back(UploadBody(i, shards.back(), shards.back()));
  }
}

int Run(const std::string& miner, const std::string& nginx, const std::string& nginx_root,
        const std::string& fsync_dir, size_t uploads, size_t size, size_t concurrency) {
  zelk::http::CurlClient client(zelk::http::ClientOptions{std::chrono::seconds(120)});
  std::vector<std::string> shards, bodies;
  MakeShards(uploads, size, shards, bodies);
  auto post = [&](const std::string& query, std::string body, int want) {
    return PostUpload(client, miner, query, std::move(body), want);
  };
  auto t0 = Clock::now();
  const bool sent =
      RunAll(uploads, concurrency, [&](size_t i) { return post("", std::move(bodies[i]), 201); });
  if (!sent) return 1;
  const double intake = Mbps(uploads * size, Clock::now() - t0);

  t0 = Clock::now();
  const bool wrote = RunAll(uploads, concurrency, [&](size_t i) {
    const std::string path = fsync_dir + "/raw-" + std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, shards[i].data(), shards[i].size()) ==
                        static_cast<ssize_t>(shards[i].size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  });
  if (!wrote) return 1;
  const double raw = Mbps(uploads * size, Clock::now() - t0);

  const std::string big = Bytes(kServeSize, 999);
  const std::string hash = HashOf(big);
  constexpr size_t kChunk = size_t{8} << 20;
  for (size_t at = 0; at < big.size(); at += kChunk) {
    const bool last = at + kChunk >= big.size();
    const std::string query = "?offset=" + std::to_string(at) + (last ? "&final=1" : "");
    if (!post(query, UploadBody(uploads, big, std::string_view(big).substr(at, kChunk)),
              last ? 201 : 202)) {
      return 1;
    }
  }
  std::ofstream(nginx_root + "/" + hash + ".bin", std::ios::binary) << big;
  auto fetch_rate = [&](const std::string& url) -> double {
    constexpr size_t kRounds = 4;
    const auto start = Clock::now();
    const bool ok = RunAll(kRounds * concurrency, concurrency, [&](size_t) {
      zelk::http::Request r;
      r.url = url;
      auto resp = client.Do(r, zelk::http::CancelToken());
      return resp && resp->status == 200 && resp->body.size() == big.size();
    });
    return ok ? Mbps(kRounds * concurrency * big.size(), Clock::now() - start) : -1;
  };
  const double served = fetch_rate(miner + "/shards/" + hash + "?intent=" + kIntent);
  const double peer = fetch_rate(nginx + "/" + hash + ".bin");
  if (served < 0 || peer < 0) {
    std::cerr << "upload_load: a shard fetch failed\n";
    return 1;
  }
  std::printf("upload_load: %zu uploads of %zu bytes, %zu at a time\n", uploads, size, concurrency);
  std::printf("  intake      %10.1f MB/s\n  fsync write %10.1f MB/s\n  ratio       %10.3f "
              "(intake / fsync, target >= 0.8)\n",
              intake, raw, intake / raw);
  std::printf("  serve 64 MiB %9.1f MB/s\n  nginx 64 MiB %9.1f MB/s\n  ratio       %10.3f "
              "(miner / nginx, target >= 0.8)\n",
              served, peer, served / peer);
  return 0;
}

// The miner's intake against the upload sidecar, both with the same shards, CONCURRENCY at a
// time: the intake first (POST /upload of the running miner, whose upload slots may be fewer
// than CONCURRENCY: busy answers are retried), then the sidecar path of sidecar_path.h.
int Sidecar(const std::string& miner, const std::string& store_dir, size_t uploads, size_t size,
            size_t concurrency) {
  zelk::http::CurlClient client(zelk::http::ClientOptions{std::chrono::seconds(120)});
  std::vector<std::string> shards, bodies;
  MakeShards(uploads, size, shards, bodies);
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
  if (a.size() == 4 && a[0] == "plan") {
    return Plan(a[1], std::stoul(a[2]), std::stoul(a[3]));
  }
  if (a.size() == 8 && a[0] == "run") {
    return Run(a[1], a[2], a[3], a[4], std::stoul(a[5]), std::stoul(a[6]), std::stoul(a[7]));
  }
  if (a.size() == 6 && a[0] == "sidecar") {
    return Sidecar(a[1], a[2], std::stoul(a[3]), std::stoul(a[4]), std::stoul(a[5]));
  }
  std::cerr << "usage: upload_load plan ADDRESS UPLOADS SIZE | run MINER_URL NGINX_URL "
               "NGINX_ROOT FSYNC_DIR UPLOADS SIZE CONCURRENCY | sidecar MINER_URL STORE_DIR "
               "UPLOADS SIZE CONCURRENCY\n";
  return 2;
}
