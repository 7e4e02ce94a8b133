#include "cmd/zelk-miner/service/upload_server.h"

#include <utility>

#include "cmd/zelk-miner/core/metrics.h"
#include "platform/core/go_json.h"
#include "platform/encoding/ip_address.h"

namespace zelk::miner {
namespace {

int64_t NowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether a request came from a loopback address ("127.0.0.1:5000", "[::1]:5000").
bool FromThisMachine(const http::ServerRequest& r) {
  std::string_view host = r.RemoteAddr();
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const auto ip = encoding::IpAddress::Parse(host);
  return ip && ip->IsLoopback();
}

}  // namespace

http::Handler WithServiceHeaders(std::string version, http::Handler next) {
  return [version = std::move(version), next = std::move(next)](http::ResponseWriter& w,
                                                                 http::ServerRequest& r) {
    w.header().Set("X-Ostrel-Service", kServiceName);
    w.header().Set("X-Ostrel-Version", version);
    w.header().Set("X-Ostrel-API-Version", kApiVersion);
    next(w, r);
  };
}

void WriteJSON(http::ResponseWriter& w, int status, const nlohmann::json& value) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  // The status line is gone once the body is written; a failure here has no one to tell.
  (void)w.Write(core::GoJson(value) + "\n");
}

UploadServer::UploadServer(Miner& miner, BuildInfo build, UploadRoutes& routes)
    : miner_(miner), build_(std::move(build)) {
  routes.Register(mux_, miner_);
  // The information routes read only what the miner holds in memory (counters, texts fixed at
  // start) and answer on the I/O thread; /status asks the disk for its free space and stays
  // on a worker, as do the upload and shard routes.
  using http::Blocking;
  mux_.Handle("GET /metrics", [this](http::ResponseWriter& w, http::ServerRequest&) {
    w.header().Set("Content-Type", kPrometheusContentType);
    w.header().Set("Cache-Control", "no-store");
    w.WriteHeader(200);
    (void)w.Write(WritePrometheus(miner_.metrics));
  }, Blocking::kNever);
  mux_.Handle("GET /status", [this](http::ResponseWriter& w, http::ServerRequest& r) {
    WriteJSON(w, 200, StatusBody(miner_, NowUnixNanos(), FromThisMachine(r)));
  }, Blocking::kMay);
  mux_.Handle("GET /identity", [this](http::ResponseWriter& w, http::ServerRequest&) {
    WriteJSON(w, 200, IdentityBody(miner_));
  }, Blocking::kNever);
  // /health's body while the miner is healthy is made of texts fixed for the miner's life (its
  // address, chain and build), so it is written once: a monitor's polls, and a load test's,
  // cost no JSON building and no allocations beyond the reply's own. A degraded one is built
  // per request, from memory.
  mux_.Handle("GET /health",
              [this, body = core::GoJson(HealthBody(miner_, build_)) + "\n"](
                  http::ResponseWriter& w, http::ServerRequest&) {
                if (!HealthOk(miner_)) {
                  WriteJSON(w, 200, HealthBody(miner_, build_));
                  return;
                }
                w.header().Set("Content-Type", "application/json");
                w.WriteHeader(200);
                (void)w.Write(body);
              },
              Blocking::kNever);
  mux_.Handle("GET /-/version", [this](http::ResponseWriter& w, http::ServerRequest&) {
    WriteJSON(w, 200, VersionBody(miner_, build_));
  }, Blocking::kNever);
  mux_.Handle("GET /-/capabilities", [this](http::ResponseWriter& w, http::ServerRequest&) {
    WriteJSON(w, 200, CapabilitiesBody(miner_, build_));
  }, Blocking::kNever);
  handler_ = WithServiceHeaders(build_.version, mux_.AsHandler());
}

core::Status UploadServer::ListenAndServe(const std::string& addr) {
  std::shared_ptr<http::Server> srv;
  {
    core::MutexLock lock(srv_mu_);
    // A shutdown that came first leaves nothing to serve.
    if (shut_down_) return {};
    // The defaults are the service's settings: 10 s for the request header block, 60 s of
    // keep-alive idle time, 32 KiB of header fields.
    // Routes that never block answer on the I/O threads.
    http::ServerOptions options;
    options.non_blocking = mux_.NonBlockingRequests();
    srv = std::make_shared<http::Server>(handler_, std::move(options));
    http_srv_ = srv;
  }
  return srv->ListenAndServe(addr);
}

core::Status UploadServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<http::Server> srv;
  {
    core::MutexLock lock(srv_mu_);
    shut_down_ = true;
    srv = http_srv_;
  }
  if (!srv) return {};
  return srv->Shutdown(deadline);
}

uint16_t UploadServer::Port() const {
  core::MutexLock lock(srv_mu_);
  return http_srv_ ? http_srv_->Port() : 0;
}

}  // namespace zelk::miner
