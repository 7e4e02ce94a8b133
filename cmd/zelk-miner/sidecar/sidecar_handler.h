// The upload sidecar's HTTP interface (plain HTTP on loopback; exact method and path):
//   GET  /health      200 {"ok":true}; no token, and not counted as activity
//   POST /v1/upload   "Authorization: Bearer <token>"; the body of upload_request.h; 200
//                     {"path": "p2p-direct" | "p2p-relay", "receipt": <the miner's receipt>}
//   anything else     404 "404 page not found" (plain text)
// JSON answers carry Content-Type application/json and end in a line feed; refusals are
// {"code": code, "error": text}. The sidecar holds no key and signs nothing: the desktop
// client signs each shard's authorisation, and the sidecar checks it, the plan and the receipt
// around one upload through the upload client with the gateway fallback off.
//
// Thread-safe: each request runs on its own thread through the one uploader.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/zelk-miner/sidecar/plan_cache.h"
#include "platform/core/log_line.h"
#include "platform/http/response_writer.h"
#include "platform/http/server_request.h"
#include "uploadclient/client.h"

namespace zelk::miner::sidecar {

inline constexpr auto kUploadDeadline = std::chrono::seconds(60);

class SidecarHandler {
 public:
  // `uploader` outlives the handler. `now` (none: the system clock) is the clock of the
  // envelope window, the plan cache and the activity time; `log` gets the success lines.
  SidecarHandler(uploadclient::Uploader& uploader, std::string token,
                 std::function<WallClock::time_point()> now = {}, core::LogFn log = {});

  void ServeHTTP(http::ResponseWriter& w, http::ServerRequest& r);
  // Whether the request carries "Bearer <token>"; compared over the whole length.
  bool Authorized(const http::ServerRequest& r) const;

  // The time of the last POST /v1/upload (or of construction).
  WallClock::time_point LastActive() const;
  WallClock::time_point Now() const { return now_(); }
  const PlanCache& Plans() const { return plans_; }

  // True once after uploads ended when none is under way now: what they held is free, and
  // the sidecar gives it back (between bursts, not in the middle of one).
  bool TakeQuietAfterUploads();

 private:
  // Counts one upload request under way for its lifetime.
  class InFlight {
   public:
    explicit InFlight(SidecarHandler& handler);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    SidecarHandler& handler_;
  };

  void Upload(http::ResponseWriter& w, http::ServerRequest& r);

  uploadclient::Uploader& uploader_;
  std::string token_;
  std::function<WallClock::time_point()> now_;
  core::LogFn log_;
  PlanCache plans_;
  std::atomic<int64_t> last_active_;  // Unix nanoseconds
  std::atomic<int> in_flight_{0};
  std::atomic<bool> ended_since_asked_{false};
};

// One JSON value and a line feed, with Content-Type application/json.
void WriteSidecarJSON(http::ResponseWriter& w, int status, const nlohmann::ordered_json& value);
// {"code": code, "error": text}.
void WriteSidecarError(http::ResponseWriter& w, int status, std::string_view code,
                       std::string_view text);

// Constant-time equality of two texts of equal length (false for different lengths).
bool SameToken(std::string_view a, std::string_view b);

}  // namespace zelk::miner::sidecar
