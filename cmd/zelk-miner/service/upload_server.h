// The miner's HTTP service (`uploadServer`): the route table behind the service headers,
// served on one listen address until shut down. The information routes are served here; the
// upload and shard routes come through the UploadRoutes seam.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/service/info_routes.h"
#include "cmd/zelk-miner/service/upload_routes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/http/response_writer.h"
#include "platform/http/serve_mux.h"
#include "platform/http/server.h"

namespace zelk::miner {

class UploadService {
 public:
  virtual ~UploadService() = default;
  // Builds the server and serves until Shutdown: success after a shutdown, the error for any
  // other end (an address in use, say). Callable again after a failure.
  virtual core::Status ListenAndServe(const std::string& addr) = 0;
  // Stops accepting, closes idle connections and waits for active requests until `deadline`;
  // succeeds at once when no server runs.
  virtual core::Status Shutdown(std::chrono::steady_clock::time_point deadline) = 0;
};

// Every reply's X-Ostrel-Service "zelk-miner", X-Ostrel-Version (the build version) and
// X-Ostrel-API-Version "v1", set before routing so the router's 404 and 405 carry them.
http::Handler WithServiceHeaders(std::string version, http::Handler next);

// The JSON reply form: Content-Type "application/json", the status, the value as Go writes it
// and a line feed.
void WriteJSON(http::ResponseWriter& w, int status, const nlohmann::json& value);

class UploadServer final : public UploadService {
 public:
  // `miner` and `routes` must outlive the server.
  UploadServer(Miner& miner, BuildInfo build, UploadRoutes& routes);

  core::Status ListenAndServe(const std::string& addr) override;
  core::Status Shutdown(std::chrono::steady_clock::time_point deadline) override;

  // The whole service as one handler: headers, routes, the router's own replies.
  const http::Handler& Handler() const { return handler_; }
  // Whether the request's route answers without blocking, on the server's I/O thread.
  bool NeverBlocks(std::string_view method, std::string_view target) const {
    return mux_.NeverBlocks(method, target);
  }
  // The bound port of the running server, 0 before it listens.
  uint16_t Port() const;

  // The read deadline the upload route sets on its request body.
  static constexpr std::chrono::seconds kBodyReadTimeout{300};

 private:
  Miner& miner_;
  BuildInfo build_;
  http::ServeMux mux_;
  http::Handler handler_;
  mutable core::Mutex srv_mu_;
  std::shared_ptr<http::Server> http_srv_ GUARDED_BY(srv_mu_);
  bool shut_down_ GUARDED_BY(srv_mu_) = false;
};

}  // namespace zelk::miner
