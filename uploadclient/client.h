// The upload client: pushes one erasure-coded shard to the miner the gateway assigned to it.
// It fetches the intent's upload plan from the gateway, checks the shard against the plan,
// and tries, in order, a direct libp2p upload to the miner's public addresses (or, when it
// lists none, a 2 s probe of its local-network addresses), an upload through the miner's
// circuit relays ordered by measured latency, and finally the gateway's POST /upload, unless
// the gateway fallback is off. A peer whose id does not carry the assigned miner's key is
// never dialled (miner_identity.h).
//
// Gateway calls:
//   GET  <gateway>/upload/plan?intent=<id, query-escaped>          200 with the plan's JSON
//   POST <gateway>/upload  Content-Type application/json, X-Ostrel-Upload-Signature,
//        X-Ostrel-Upload-Nonce, X-Ostrel-Upload-Expiry; the upload document with
//        "data_base64"; a 2xx answer's body is the miner's receipt
// Answers are read up to 4 MiB.
//
// Thread-safe: one client serves any number of concurrent uploads. Its remembered state only
// grows: the warm-up flag, one latency per relay that answered, and local-probe-down times.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "p2pnet/new_host.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/eth/private_key.h"
#include "platform/http/cancel_token.h"
#include "platform/http/client.h"
#include "uploadauth/envelope.h"
#include "uploadclient/plan.h"
#include "uploadclient/providers.h"
#include "uploadclient/shard_dialer.h"

namespace zelk::uploadclient {

using WallClock = std::chrono::system_clock;

struct Config {
  std::string Gateway;
  uint64_t ChainID = 0;
  std::optional<eth::PrivateKey> Key;
  std::string ListenAddr;              // blank: "/ip4/0.0.0.0/tcp/0"
  std::chrono::nanoseconds Warmup{0};  // 0: 2 s; negative: no pause
  http::Client* HTTPClient = nullptr;  // none: a client with a 90 s time-out (owned)
  bool NoHost = false;
  bool TransportOnly = false;  // may work without a key and without a chain id
  bool NoGatewayFallback = false;
  // The first pause before a busy miner is asked again (doubling each time); 0: 500 ms.
  std::chrono::milliseconds BusyPause{0};

  // Seams for tests: the libp2p dialer (none: the host's) and the wall clock.
  ShardDialer* Dialer = nullptr;
  std::function<WallClock::time_point()> Now;
};

struct UploadResult {
  std::string Path;  // "p2p-direct", "p2p-relay" or "gateway"
  core::Bytes Receipt;
};

// The two operations the upload sidecar uses; Client implements them.
class Uploader {
 public:
  virtual ~Uploader() = default;
  [[nodiscard]] virtual core::Result<Plan> FetchPlan(const http::CancelToken& ctx,
                                                     std::string_view intent_id) = 0;
  [[nodiscard]] virtual core::Result<UploadResult> UploadShardWithEnvelope(
      const http::CancelToken& ctx, const Plan& plan, const PlanShard& shard,
      core::ByteView data, const uploadauth::Envelope& envelope) = 0;
};

class Client final : public Uploader {
 public:
  // Errors, in the order checked: "upload client: signing key is required",
  // "upload client: gateway is required", "upload client: EVM chain id is required", the
  // QUIC twin's error unchanged, and "upload client host: %w".
  [[nodiscard]] static core::Result<std::unique_ptr<Client>> New(Config config);
  ~Client() override;

  // Closes the host, when there is one.
  void Close() EXCLUDES(warm_mu_);
  // The host's peer id and listen addresses (empty without a host).
  std::string PeerID() const;
  std::vector<std::string> Addrs() const;
  // The QUIC listen address the host was asked for ("" without a host); the host listens on
  // it beside the TCP address.
  const std::string& QUICListenAddr() const { return quic_listen_; }

  // Errors: "upload client: intent id is required", the transport's errors unchanged,
  // "upload plan: HTTP %d: %s", "upload plan: %w" and CheckPlan's.
  core::Result<Plan> FetchPlan(const http::CancelToken& ctx, std::string_view intent_id) override;
  // Signs a fresh envelope, then UploadShardWithEnvelope.
  [[nodiscard]] core::Result<UploadResult> UploadShard(const http::CancelToken& ctx,
                                                       const Plan& plan, const PlanShard& shard,
                                                       core::ByteView data);
  // CheckShard, the envelope's time window, the p2p choices (a miner that answers its upload
  // slots are busy is asked again up to four times, after 0.5, 1, 2 and 4 s), then the gateway
  // (or, with the fallback off, "no p2p route to the assigned miner (shard %d/%d)",
  // Is(kNoP2PRoute), or when the miner was reached but stayed busy, its refusal with " (shard
  // %d/%d)", which is no want of a route).
  core::Result<UploadResult> UploadShardWithEnvelope(const http::CancelToken& ctx,
                                                     const Plan& plan, const PlanShard& shard,
                                                     core::ByteView data,
                                                     const uploadauth::Envelope& envelope) override;

  // A fresh authorisation for the shard. Errors: "upload client: no signing key
  // (transport-only client)", the id parsers', "upload client: miner EVM address is zero".
  [[nodiscard]] core::Result<uploadauth::Envelope> SignEnvelope(std::string_view intent_id,
                                                               int64_t shard_size,
                                                               const PlanShard& shard);

  // Bookkeeping, visible for tests.
  RelayLatencies RelayLatencySnapshot() const EXCLUDES(relay_mu_);
  void RecordRelayLatency(const std::string& relay, std::chrono::nanoseconds d)
      EXCLUDES(relay_mu_);
  bool LocalProbeRecentlyFailed(const std::string& peer) const EXCLUDES(local_mu_);
  void MarkLocalProbeDown(const std::string& peer) EXCLUDES(local_mu_);

 private:
  explicit Client(Config config);
  WallClock::time_point Now() const;
  void EnsureWarm(const http::CancelToken& ctx, const std::vector<std::string>& relays)
      EXCLUDES(warm_mu_);
  core::Result<core::Bytes> UploadViaGateway(const http::CancelToken& ctx,
                                             nlohmann::ordered_json document,
                                             const uploadauth::Envelope& envelope,
                                             core::ByteView data);

  Config config_;
  std::string gateway_;
  std::chrono::nanoseconds warmup_;
  std::unique_ptr<http::Client> own_http_;
  http::Client* http_ = nullptr;
  std::optional<p2pnet::P2PHost> host_;
  std::string quic_listen_;
  std::unique_ptr<HostDialer> host_dialer_;
  ShardDialer* dialer_ = nullptr;
  std::atomic<uint64_t> nonce_{0};

  core::Mutex warm_mu_;
  bool warm_ GUARDED_BY(warm_mu_) = false;
  std::vector<std::thread> warm_threads_ GUARDED_BY(warm_mu_);  // joined by Close
  mutable core::Mutex relay_mu_;
  RelayLatencies relay_latency_ GUARDED_BY(relay_mu_);
  mutable core::Mutex local_mu_;
  std::map<std::string, WallClock::time_point> local_probe_down_ GUARDED_BY(local_mu_);
};

// Whether a failed local probe ran out of time: a deadline identity anywhere in the chain, or
// "deadline", "timeout" or "timed out" in the lower-cased text.
bool LocalProbeTimedOut(const core::Error& e);

}  // namespace zelk::uploadclient
