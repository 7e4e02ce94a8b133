/*
 * Measures how fast shards go through the sidecar, with every party in this one process on
 * loopback. A miner host checks, writes and syncs each shard and answers with a signed receipt; a
 * small HTTP gateway serves the plan that names this host; an upload client is set up against that
 * gateway, and the sidecar's HTTP server is put in front of the client. Signed JSON bodies are
 * then posted to the sidecar concurrently, and only that step is timed. The result is the rate, or
 * -1 when a listener, the client or an upload fails.
 */
#include "bench/sidecar_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench/load_shards.h"
#include "cmd/zelk-miner/sidecar/sidecar_handler.h"
#include "legacysign/receipt.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/base64.h"
#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "platform/http/curl_client.h"
#include "platform/http/server.h"
#include "platform/libp2p/crypto/private_key.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "uploadclient/client.h"

namespace zelk::bench {
namespace {

constexpr uint64_t kChain = 1;
// Both the plan and the signed bodies use this value, so they name the same intent.
const std::string kSidecarIntent = std::string(64, 'b');

// 31 bytes of 0x42 and a last byte that tells the keys apart, so a run has the same keys as the
// one before.
core::Bytes Secret(uint8_t last) {
  core::Bytes s(32, 0x42);
  s[31] = last;
  return s;
}

core::ByteView View(const std::string& s) {
  return core::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

double SidecarUploadRate(const std::vector<std::string>& shards, size_t concurrency,
                         const std::string& store_dir) {
  const eth::PrivateKey miner_key = eth::PrivateKey::FromBytes(Secret(1)).value();
  const eth::PrivateKey owner = eth::PrivateKey::FromBytes(Secret(2)).value();
  libp2p::HostConfig hc;
  // The same secret as miner_key, so the host's peer identity and the signer of the receipts share
  // one key.
  hc.identity = libp2p::PrivateKey::Secp256k1FromSecret(Secret(1)).value();
  hc.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  auto host = libp2p::Host::New(std::move(hc)).value();
  // The sidecar is one peer: the per-peer and slot limits of the miner's upload server (2 and 8
  // by default) are raised so that every upload of the run is admitted at once.
  p2pnet::UploadServerLimits limits;
  limits.max_concurrent = static_cast<int64_t>(concurrency);
  limits.max_per_peer = static_cast<int64_t>(concurrency);
  limits.max_per_ip = static_cast<int64_t>(concurrency);
  // 9 MiB for each upload in flight: a concurrency of 16 allows 144 MiB.
  limits.max_bytes = static_cast<int64_t>(concurrency) * (int64_t{9} << 20);
  // Atomic because uploads may be handled on several threads at once.
  std::atomic<size_t> stored{0};
  auto server = p2pnet::ShardUploadServer::New(
      host,
      [&](const p2pnet::UploadContext&, std::string_view meta, core::ByteView body, int64_t,
          bool) -> core::Result<core::Bytes> {
        auto doc = core::ReadJson(meta);
        if (!doc) return core::Fail(doc.error());
        const std::string hash = (*doc)["shard_hash"].get<std::string>();
        // The body is checked against the hash in its metadata before the file is opened, so a
        // mismatch writes nothing.
        if (auto st = p2pnet::VerifyShard(hash, "", body); !st) return core::Fail(st.error());
        const std::string path = store_dir + "/p2p-" + hash;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return core::Fail("open " + path);
        // One write has to take the whole body, and a short one counts as a failure. The fsync
        // puts the cost of reaching the disk into the measured time.
        const bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
                        ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return core::Fail("write " + path);
        legacysign::MinerReceipt r;
        r.miner_address = eth::ChecksumHex(eth::AddressOf(miner_key));
        r.user = (*doc)["user"].get<std::string>();
        r.intent_id = (*doc)["intent_id"].get<std::string>();
        r.segment_id = (*doc)["segment_id"].get<int64_t>();
        r.shard_index = (*doc)["shard_index"].get<int64_t>();
        r.shard_hash = hash;
        r.shard_size = static_cast<int64_t>(body.size());
        legacysign::SignReceipt(r, miner_key);
        ++stored;
        const std::string text = core::GoJsonOrdered(legacysign::ToJson(r));
        return core::Bytes(text.begin(), text.end());
      },
      limits);
  if (!server) {
    std::cerr << "upload_load: miner host: " << server.error().Text() << "\n";
    return -1;
  }

  const std::string miner_evm = eth::ChecksumHex(eth::AddressOf(miner_key));
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < shards.size(); ++i) {
    // The bodies signed below repeat this segment, index, hash and size, so that each one matches
    // its entry in the plan.
    list.push_back({{"segment_id", 0}, {"shard_index", i},
                    {"shard_hash", p2pnet::ShardCommitment(View(shards[i]))},
                    {"shard_size", shards[i].size()}, {"miner_evm", miner_evm},
                    {"peer_id", host->ID().ToString()}, {"public_addrs", host->Addrs()},
                    {"auth_ready", true}});
  }
  // The gateway: GET /upload/plan answers the plan, which names the miner host.
  const std::string plan = nlohmann::json{{"intent_id", kSidecarIntent},
                                          {"user", eth::ChecksumHex(eth::AddressOf(owner))},
                                          {"shards", list}}
                               .dump();
  http::Server gateway([&plan](http::ResponseWriter& w, http::ServerRequest& r) {
    if (r.Path() != "/upload/plan") return http::NotFound(w);
    w.header().Set("Content-Type", "application/json");
    (void)w.Write(plan);
  });
  if (auto st = gateway.Listen("127.0.0.1:0"); !st) return -1;
  std::thread gateway_serve([&] { (void)gateway.Serve(); });

  uploadclient::Config cfg;
  cfg.Gateway = "http://" + gateway.Address();
  cfg.TransportOnly = true;
  cfg.NoGatewayFallback = true;
  cfg.ListenAddr = "/ip4/127.0.0.1/tcp/0";
  auto client = uploadclient::Client::New(std::move(cfg));
  // Destroying a std::thread that was not joined ends the process, so each return after
  // gateway_serve has started must call this first.
  auto stop_gateway = [&] {
    (void)gateway.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    gateway_serve.join();
  };
  if (!client) {
    std::cerr << "upload_load: upload client: " << client.error().Text() << "\n";
    stop_gateway();
    return -1;
  }
  miner::sidecar::SidecarHandler handler(**client, "load");
  http::Server sidecar([&](http::ResponseWriter& w, http::ServerRequest& r) {
    handler.ServeHTTP(w, r);
  });
  if (auto st = sidecar.Listen("127.0.0.1:0"); !st) {
    stop_gateway();
    return -1;
  }
  std::thread serve([&] { (void)sidecar.Serve(); });

  // The owner's bodies are signed before the clock starts, as the desktop client signs them.
  std::vector<std::string> bodies;
  for (size_t i = 0; i < shards.size(); ++i) {
    uploadauth::Upload up;
    up.intent_id = uploadauth::ParseIntentID(kSidecarIntent).value();
    const std::string hash = p2pnet::ShardCommitment(View(shards[i]));
    up.shard_hash = uploadauth::ParseShardHash(hash).value();
    up.shard_size = shards[i].size();
    up.miner = eth::AddressOf(miner_key);
    // Nonces run from 1 and differ for each body, as the same owner signs them all.
    up.nonce = i + 1;
    up.expiry = static_cast<uint64_t>(std::time(nullptr) + 600);
    const std::string sig = "0x" + core::HexEncode(uploadauth::Sign(kChain, owner, up));
    bodies.push_back(nlohmann::json{{"intent_id", kSidecarIntent}, {"segment_id", 0},
                                    {"shard_index", i}, {"shard_hash", hash},
                                    {"shard_size", shards[i].size()},
                                    {"data_base64", core::Base64Encode(View(shards[i]))},
                                    {"auth", {{"signature", sig}, {"nonce", up.nonce},
                                              {"expiry", up.expiry}}}}
                         .dump());
  }
  http::CurlClient curl(http::ClientOptions{std::chrono::seconds(120)});
  const auto t0 = LoadClock::now();
  const bool ok = RunAll(shards.size(), concurrency, [&](size_t i) {
    http::Request r{"POST", "http://" + sidecar.Address() + "/v1/upload"};
    // The token is the word the handler was built with above.
    r.header.Set("Authorization", "Bearer load");
    r.body = bodies[i];
    auto resp = curl.Do(r, {});
    if (!resp || resp->status != 200) {
      std::cerr << "upload_load: sidecar upload " << i << ": "
                << (resp ? std::to_string(resp->status) + " " + resp->body : resp.error().Text())
                << "\n";
      return false;
    }
    return true;
  });
  // Taken before the shutdowns, so that they are not timed. The bytes are the number of shards
  // times the first one's size, so there must be at least one shard and all must be equally long:
  // 16 shards of 8 MiB count as 128 MiB.
  const double rate = Mbps(shards.size() * shards.front().size(), LoadClock::now() - t0);
  (void)sidecar.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // The sidecar stops before the client its handler uses, and the miner's server is closed while
  // the locals its callback refers to still exist.
  serve.join();
  (*client)->Close();
  (*server)->Close();
  host->Close();
  stop_gateway();
  // Answers of 200 are not enough: the miner must also have stored exactly as many shards as were
  // sent, so one missed or stored twice gives -1.
  return ok && stored == shards.size() ? rate : -1;
}

}  // namespace zelk::bench
