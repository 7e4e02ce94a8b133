/*
 * Uploads shards to miners, over libp2p where a route works and through the gateway's HTTP API
 * otherwise. A caller fetches a plan, then uploads each shard: the client signs an envelope, warms
 * the plan's relays once, tries the provider choices in order and falls back to the gateway unless
 * that is turned off. A client with a key signs afresh for each further attempt. Relay connections
 * run on background threads that fill the latency table handed to the choice of providers; Close
 * must join them before the client's members go.
 */
#include "uploadclient/client.h"

#include <condition_variable>
#include <thread>

#include "p2pnet/listen_addr.h"
#include "p2pnet/shard_upload.h"
#include "platform/core/base64.h"
#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/core/outside_text.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/url_escape.h"
#include "platform/http/curl_client.h"
#include "platform/libp2p/errors.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"
#include "uploadclient/errors.h"
#include "uploadclient/upload_document.h"

namespace zelk::uploadclient {
namespace {

constexpr size_t kMaxAnswerBytes = 4 << 20;
constexpr auto kHTTPTimeout = std::chrono::seconds(90);
constexpr auto kDefaultWarmup = std::chrono::seconds(2);
// Much shorter than kAttemptTimeout, so a local address that does not answer costs 2 seconds
// rather than 90 before the next choice.
constexpr auto kLocalProbeTimeout = std::chrono::seconds(2);
constexpr auto kAttemptTimeout = std::chrono::seconds(90);
constexpr auto kLocalProbeDownFor = std::chrono::minutes(5);
constexpr auto kWarmConnectTimeout = std::chrono::seconds(20);
constexpr auto kWarmWait = std::chrono::seconds(3);
// Ten minutes stays inside the 900 seconds ahead that an envelope may expire, which leaves 300
// seconds for a checking clock that runs behind.
constexpr int64_t kEnvelopeLifetimeSeconds = 600;
constexpr auto kDefaultBusyPause = std::chrono::milliseconds(500);
// Retries after the first try, so up to five tries for each choice; with the default pause they
// wait 0.5, 1, 2 and 4 seconds, 7.5 in all.
constexpr int kBusyRetries = 4;
constexpr std::string_view kDefaultListen = "/ip4/0.0.0.0/tcp/0";

std::string Trimmed(std::string_view text) { return std::string(core::TrimSpace(text)); }

// What an error shows of a gateway's answer: on one line, a reason's length at most.
std::string Shown(std::string_view body) {
  return core::OutsideText(body, core::kOutsideReasonBytes);
}

std::string WithoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A gateway answer is read no further than the answer limit.
void CapAnswer(http::Request& req) {
  req.max_body_bytes = kMaxAnswerBytes;
  req.cut_body_at_limit = true;
}

// The reply body cut at the answer limit, for a client that does not apply the request's.
std::string Capped(std::string body) {
  if (body.size() > kMaxAnswerBytes) body.resize(kMaxAnswerBytes);
  return body;
}

// The miner took the upload's header but had no slot free for it: its uploads end soon.
bool MinerBusy(const core::Error& e) {
  const std::string text = e.Text();
  return text.find(p2pnet::kUploadBusyText) != std::string::npos ||
         text.find(p2pnet::kTooManyUploadsText) != std::string::npos;
}

// Waits `pause`, or less when `ctx` ends first or its deadline comes sooner; false when the
// pause would pass the deadline or `ctx` ended.
bool PauseWithin(const http::CancelToken& ctx, std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  // Giving up at once beats sleeping into a deadline that leaves no time for the retry.
  if (auto deadline = ctx.Deadline(); deadline && *deadline <= until) return false;
  while (std::chrono::steady_clock::now() < until) {
    if (ctx.Done()) return false;
    // Sleeps in slices of at most 50 ms so that a cancel is noticed soon; the last slice is cut to
    // what is left.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
  }
  return !ctx.Done();
}

}  // namespace

bool LocalProbeTimedOut(const core::Error& e) {
  if (e.Is(libp2p::kDeadlineExceeded) || e.Is(http::kDeadlineExceeded)) return true;
  // Errors without one of those identities are still told by their words; "timeout" and "timed
  // out" are separate because neither contains the other.
  std::string lower = e.Text();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("deadline") != std::string::npos ||
         lower.find("timeout") != std::string::npos ||
         lower.find("timed out") != std::string::npos;
}

Client::Client(Config config) : config_(std::move(config)) {}

Client::~Client() { Close(); }

core::Result<std::unique_ptr<Client>> Client::New(Config config) {
  // A transport-only client may lack both key and chain id; it then uploads with envelopes signed
  // elsewhere.
  if (!config.Key && !config.TransportOnly) {
    return core::Fail("upload client: signing key is required");
  }
  if (core::TrimSpace(config.Gateway).empty()) return core::Fail("upload client: gateway is required");
  if (config.ChainID == 0 && !config.TransportOnly) {
    return core::Fail("upload client: EVM chain id is required");
  }
  std::unique_ptr<Client> c(new Client(std::move(config)));
  if (!c->config_.NoHost) {
    std::string listen = Trimmed(c->config_.ListenAddr);
    if (listen.empty()) listen = std::string(kDefaultListen);
    ASSIGN_OR_RETURN(c->quic_listen_, p2pnet::QUICListenAddr(listen));
    p2pnet::NewHostOptions options;
    options.listen_addrs = {listen, c->quic_listen_};
    options.allow_quic = true;
    options.enable_relay = true;
    // A miner reached through a relay is offered a direct connection over the circuit, so
    // the shard need not cross the relay.
    options.enable_hole_punching = true;
    auto host = p2pnet::NewHost(options);
    if (!host) return core::Fail(core::Error::Wrap("upload client host", host.error()));
    c->host_ = std::move(*host);
    c->host_dialer_ = std::make_unique<HostDialer>(*c->host_->host);
    c->dialer_ = c->host_dialer_.get();
  }
  // Set after the host's own dialer, so a supplied one wins even when a host runs. It is held by
  // pointer and must outlive the client, as must a supplied HTTP client.
  if (c->config_.Dialer != nullptr) c->dialer_ = c->config_.Dialer;
  if (c->config_.HTTPClient != nullptr) {
    c->http_ = c->config_.HTTPClient;
  } else {
    http::ClientOptions options;
    options.timeout = kHTTPTimeout;
    c->own_http_ = std::make_unique<http::CurlClient>(options);
    c->http_ = c->own_http_.get();
  }
  c->gateway_ = WithoutTrailingSlashes(Trimmed(c->config_.Gateway));
  // Zero means unset and takes the default; a negative value turns the pause off, as EnsureWarm
  // sleeps only for a positive one.
  c->warmup_ = c->config_.Warmup.count() == 0 ? kDefaultWarmup : c->config_.Warmup;
  // Starting from the clock in nanoseconds puts a restarted client above the nonces it used
  // before, as long as the clock does not go back, so a replay cache that still holds those does
  // not refuse the new ones.
  c->nonce_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        c->Now().time_since_epoch())
                                        .count());
  return c;
}

// Warm threads call the dialer and write the relay latencies, so they must end while those members
// still exist. The list is swapped out under the lock and joined without it, so a slow join does
// not block others that need warm_mu_.
void Client::Close() {
  if (host_) host_->Close();
  std::vector<std::thread> threads;
  {
    core::MutexLock lock(warm_mu_);
    threads.swap(warm_threads_);
  }
  for (std::thread& t : threads) t.join();
}

std::string Client::PeerID() const { return host_ ? host_->host->ID().ToString() : ""; }

std::vector<std::string> Client::Addrs() const {
  return host_ ? host_->host->Addrs() : std::vector<std::string>{};
}

WallClock::time_point Client::Now() const {
  return config_.Now ? config_.Now() : WallClock::now();
}

core::Result<Plan> Client::FetchPlan(const http::CancelToken& ctx, std::string_view intent_id) {
  const std::string id = Trimmed(intent_id);
  if (id.empty()) return core::Fail("upload client: intent id is required");
  http::Request req;
  req.url = gateway_ + "/upload/plan?intent=" + encoding::QueryEscape(id);
  CapAnswer(req);
  ASSIGN_OR_RETURN(http::Response resp, http_->Do(req, ctx));
  const std::string body = Capped(std::move(resp.body));
  if (resp.status != 200) {
    return core::Fail("upload plan: HTTP " + std::to_string(resp.status) + ": " + Shown(body));
  }
  auto plan = ParsePlan(body);
  if (!plan) return core::Fail(core::Error::Wrap("upload plan", plan.error()));
  RETURN_IF_ERROR(CheckPlan(*plan, id, config_.ChainID));
  return plan;
}

core::Result<uploadauth::Envelope> Client::SignEnvelope(std::string_view intent_id,
                                                        int64_t shard_size,
                                                        const PlanShard& shard) {
  // A client without a key can upload only through UploadShardWithEnvelope.
  if (!config_.Key) return core::Fail("upload client: no signing key (transport-only client)");
  uploadauth::Upload up;
  ASSIGN_OR_RETURN(up.intent_id, uploadauth::ParseIntentID(intent_id));
  ASSIGN_OR_RETURN(up.shard_hash, uploadauth::ParseShardHash(shard.ShardHash));
  ASSIGN_OR_RETURN(up.miner,
                   eth::ParseAddress(core::TrimSpace(shard.MinerEVM), eth::AddressPrefix::kOptional));
  // Forty zero digits parse as an address but name no miner.
  if (up.miner == eth::Address{}) return core::Fail("upload client: miner EVM address is zero");
  up.shard_size = static_cast<uint64_t>(shard_size);
  // fetch_add gives the old value, so the first nonce is the start value plus one, and parallel
  // uploads each take a different one.
  up.nonce = nonce_.fetch_add(1) + 1;
  up.expiry = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count() +
      kEnvelopeLifetimeSeconds);
  const eth::Signature sig = uploadauth::Sign(config_.ChainID, *config_.Key, up);
  return uploadauth::Envelope{"0x" + core::HexEncode(sig), up.nonce, up.expiry};
}

core::Result<UploadResult> Client::UploadShard(const http::CancelToken& ctx, const Plan& plan,
                                               const PlanShard& shard, core::ByteView data) {
  ASSIGN_OR_RETURN(const uploadauth::Envelope env,
                   SignEnvelope(plan.IntentID, DocumentShardSize(shard, data), shard));
  return UploadShardWithEnvelope(ctx, plan, shard, data, env);
}

core::Result<UploadResult> Client::UploadShardWithEnvelope(const http::CancelToken& ctx,
                                                           const Plan& plan,
                                                           const PlanShard& shard,
                                                           core::ByteView data,
                                                           const uploadauth::Envelope& envelope) {
  RETURN_IF_ERROR(CheckShard(shard, data));
  const int64_t now_unix =
      std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  // Checked by the client's own clock before a peer or the gateway is asked, so an expired
  // envelope fails here at once.
  RETURN_IF_ERROR(envelope.Validate(now_unix));
  nlohmann::ordered_json doc = UploadDocument(plan, shard, data, envelope);
  // A copy that re-signing may replace. The gateway headers are written from env while the
  // document carries the envelope under auth, so resign must change both together.
  uploadauth::Envelope env = envelope;
  const int64_t size = DocumentShardSize(shard, data);
  auto resign = [&]() -> core::Status {
    ASSIGN_OR_RETURN(env, SignEnvelope(plan.IntentID, size, shard));
    doc["auth"] = AuthJson(env);
    return {};
  };
  int attempts = 0;
  // The last refusal of a miner that stayed busy, when the last attempt ended so.
  std::optional<core::Error> busy;
  const std::string peer = Trimmed(shard.PeerID);
  if (dialer_ != nullptr && !peer.empty()) {
    // Comes before the snapshot, so that relays which have connected by then are already measured.
    EnsureWarm(ctx, plan.Relays);
    auto choices = ProvidersForShard(shard, RelayLatencySnapshot());
    // A failure to work out the choices counts as having none, which leads on to the gateway step.
    for (const ProviderChoice& choice : choices.value_or(std::vector<ProviderChoice>{})) {
      const bool local = choice.klass == ProviderClass::kLocal;
      // After a timed-out local probe the peer's local choice is skipped for five minutes; its
      // other choices are still tried.
      if (local && LocalProbeRecentlyFailed(shard.PeerID)) continue;
      const auto limit = local ? std::chrono::duration_cast<std::chrono::nanoseconds>(kLocalProbeTimeout)
                               : std::chrono::duration_cast<std::chrono::nanoseconds>(kAttemptTimeout);
      // Declared per choice, so the doubling starts over with each one.
      std::chrono::milliseconds pause =
          config_.BusyPause.count() > 0 ? config_.BusyPause : kDefaultBusyPause;
      for (int asked = 0;; ++asked) {
        // A miner may have recorded the nonce before the attempt failed and would then refuse it
        // as a replay, so a further try takes a new one. Without a key the given envelope is sent
        // again.
        if (attempts > 0 && config_.Key) RETURN_IF_ERROR(resign());
        const libp2p::Deadline deadline = libp2p::Earlier(libp2p::After(limit), ctx.Deadline());
        auto answer = dialer_->Upload(deadline, ctx, choice.peer, choice.addrs,
                                      core::GoJsonOrdered(doc), data);
        if (answer) {
          // Named by the connection the shard went over, not by the addresses chosen; by the
          // choice's class only when the dialer cannot tell.
          const bool relayed = answer->relayed.value_or(choice.klass == ProviderClass::kRelay);
          return UploadResult{relayed ? "p2p-relay" : "p2p-direct", std::move(answer->answer)};
        }
        ++attempts;
        // Kept only while the latest refusal is a busy one, so a later failure of another kind is
        // not reported as busy.
        busy.reset();
        if (local && LocalProbeTimedOut(answer.error())) MarkLocalProbeDown(shard.PeerID);
        if (!MinerBusy(answer.error())) break;
        busy = answer.error();
        // Reached and busy: the same way is tried again once a slot may have come free.
        if (asked >= kBusyRetries || !PauseWithin(ctx, pause)) break;
        pause *= 2;
      }
    }
  }
  if (config_.NoGatewayFallback) {
    // With no gateway to turn to, a busy miner is reported as such, apart from having no route.
    if (busy) {
      return core::Fail(core::Error::WrapText(busy->Text() + " (shard " + Coordinates(shard) + ")",
                                              *busy));
    }
    return core::Fail(core::Error::WrapText(
        std::string(kNoP2PRouteText) + " (shard " + Coordinates(shard) + ")", ErrNoP2PRoute()));
  }
  if (attempts > 0 && config_.Key) RETURN_IF_ERROR(resign());
  ASSIGN_OR_RETURN(core::Bytes receipt, UploadViaGateway(ctx, std::move(doc), env, data));
  return UploadResult{"gateway", std::move(receipt)};
}

core::Result<core::Bytes> Client::UploadViaGateway(const http::CancelToken& ctx,
                                                   nlohmann::ordered_json document,
                                                   const uploadauth::Envelope& envelope,
                                                   core::ByteView data) {
  // The gateway takes the shard inside the JSON, as base64, while the dialer gets it as raw bytes
  // beside the document.
  document["data_base64"] = core::Base64Encode(data);
  http::Request req;
  req.method = "POST";
  req.url = gateway_ + "/upload";
  req.header.Set("Content-Type", "application/json");
  req.header.Set(std::string(uploadauth::kSignatureHeader), envelope.signature);
  req.header.Set(std::string(uploadauth::kNonceHeader), std::to_string(envelope.nonce));
  req.header.Set(std::string(uploadauth::kExpiryHeader), std::to_string(envelope.expiry));
  req.body = core::GoJsonOrdered(document);
  CapAnswer(req);
  ASSIGN_OR_RETURN(http::Response resp, http_->Do(req, ctx));
  std::string body = Capped(std::move(resp.body));
  // Any 2xx counts as success here, unlike the plan's strict 200, and the body goes back unparsed
  // as the receipt.
  if (resp.status < 200 || resp.status > 299) {
    return core::Fail("upload gateway: HTTP " + std::to_string(resp.status) + ": " + Shown(body));
  }
  return core::Bytes(body.begin(), body.end());
}

void Client::EnsureWarm(const http::CancelToken& ctx, const std::vector<std::string>& relays) {
  {
    core::MutexLock lock(warm_mu_);
    // The first call with relays claims the warm-up; an empty list does not, and a parallel upload
    // goes on without waiting for it.
    if (warm_ || relays.empty()) return;
    warm_ = true;
  }
  if (dialer_ == nullptr) return;
  struct Shared {
    core::Mutex mu;
    std::condition_variable done;
    size_t running GUARDED_BY(mu) = 0;
    bool connected GUARDED_BY(mu) = false;
  };
  // Held by shared_ptr because a connect may run for 20 seconds while the wait below ends after 3,
  // so the threads can outlive this call.
  auto shared = std::make_shared<Shared>();
  const libp2p::Deadline deadline =
      libp2p::Earlier(libp2p::After(kWarmConnectTimeout), ctx.Deadline());
  std::vector<std::thread> started;
  for (const std::string& text : relays) {
    auto info = PeerInfoOf(text);
    if (!info) continue;
    {
      // Counted before the thread starts, so it cannot finish and lower the count first.
      core::MutexLock lock(shared->mu);
      ++shared->running;
    }
    started.emplace_back([this, shared, deadline, info = std::move(*info)] {
      const auto start = std::chrono::steady_clock::now();
      const bool ok = dialer_->Connect(info.peer, info.addrs, deadline).has_value();
      if (ok) RecordRelayLatency(info.peer, std::chrono::steady_clock::now() - start);
      core::MutexLock lock(shared->mu);
      shared->connected = shared->connected || ok;
      --shared->running;
      shared->done.notify_all();
    });
  }
  {
    core::MutexLock lock(warm_mu_);
    for (std::thread& t : started) warm_threads_.push_back(std::move(t));
  }
  core::MutexLock lock(shared->mu);
  shared->done.wait_for(lock.native(), kWarmWait,
                        [&]() REQUIRES(shared->mu) { return shared->running == 0; });
  // Read under the lock, which is then released so that slower connects can finish during the
  // sleep.
  const bool connected = shared->connected;
  lock.Unlock();
  if (connected && warmup_.count() > 0) std::this_thread::sleep_for(warmup_);
}

RelayLatencies Client::RelayLatencySnapshot() const {
  core::MutexLock lock(relay_mu_);
  return relay_latency_;
}

void Client::RecordRelayLatency(const std::string& relay, std::chrono::nanoseconds d) {
  core::MutexLock lock(relay_mu_);
  relay_latency_[relay] = d;
}

bool Client::LocalProbeRecentlyFailed(const std::string& peer) const {
  core::MutexLock lock(local_mu_);
  auto it = local_probe_down_.find(peer);
  // Marks are not removed; they lapse once the clock reaches the stored time, and a new timeout
  // sets them again.
  return it != local_probe_down_.end() && Now() < it->second;
}

void Client::MarkLocalProbeDown(const std::string& peer) {
  core::MutexLock lock(local_mu_);
  local_probe_down_[peer] = Now() + kLocalProbeDownFor;
}

}  // namespace zelk::uploadclient
