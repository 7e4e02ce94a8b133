// The upload checks: is this upload authorized by the intent's owner or one of the owner's
// agent keys (the signature check, in the modes off, shadow and enforce), and is this shard
// assigned to this miner (against the chain's intent when the miner has a chain RPC and the
// chain pins the shard, else against the gateway's plan). Every refusal is an error value;
// the intake answers it with 400. Batch signing reuses the signer check and the lookup slots.
//
// Thread-safe: uploads are checked on many tasks at once. The replay cache has its own lock;
// the lookup slots bound concurrent chain lookups to 8, each task waiting at most 1 s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/intake/intent_plan.h"
#include "cmd/zelk-miner/intake/slots.h"
#include "cmd/zelk-miner/intake/upload_request.h"
#include "platform/core/error.h"
#include "platform/eth/address.h"
#include "platform/http/cancel_token.h"
#include "proto/zelk/storage/query.zpb.h"
#include "uploadauth/nonce_cache.h"

namespace zelk::miner {

class Miner;

// The caller's current time; tests give a fixed one.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
WallClock SystemWallClock();
int64_t UnixSeconds(std::chrono::system_clock::time_point t);

// The refusal of a full replay cache: busy, apart from a replay.
inline constexpr std::string_view kNonceCacheBusy =
    "upload authorization cache is busy; retry shortly";

class UploadAuthorizer {
 public:
  // `miner` and `nonces` outlive the authorizer.
  UploadAuthorizer(Miner& miner, uploadauth::NonceCache& nonces, WallClock clock);

  // The signature check under the miner's mode, then the assignment check. Gives the signer
  // when an envelope was verified (none in mode off, or when shadow mode let a failure pass).
  [[nodiscard]] core::Result<std::optional<eth::Address>> AuthorizeUpload(
      const http::CancelToken& cancel, int64_t received, const UploadRequest& doc);
  // The envelope's signer by recovery alone (ids, size, signature): no time window, chain
  // lookup or nonce. Names the signer of a later chunk of a staged upload, whose first chunk's
  // envelope was verified in full; that envelope's window may have passed since.
  [[nodiscard]] core::Result<eth::Address> EnvelopeSigner(const UploadRequest& doc,
                                                          int64_t received);
  // The assignment check alone, with the intent view a verified signature check fetched.
  [[nodiscard]] core::Status AuthorizeAssignment(const http::CancelToken& cancel,
                                                 int64_t received,
                                                 const storage::IntentView* view,
                                                 const UploadRequest& doc);
  // Owner, or an active, unexpired agent key of the owner with write_data for the intent.
  [[nodiscard]] core::Status AuthorizeIntentSigner(const http::CancelToken& cancel,
                                                   std::string_view intent_id,
                                                   const storage::IntentView& view,
                                                   int64_t now_unix, const eth::Address& signer);

  // Records a verified (signer, nonce) pair; the replay and the full cache are refused with
  // their own texts (`replay_text` is the caller's, filled with the nonce and the signer).
  [[nodiscard]] core::Status RecordNonce(const eth::Address& signer, uint64_t nonce,
                                         uint64_t expiry, int64_t now_unix,
                                         const std::string& replay_text);

  Slots& Lookups() { return lookups_; }
  WallClock& Clock() { return clock_; }

 private:
  struct Verified {
    storage::IntentView view;
    eth::Address signer;
  };
  // `e` with the miner's clock skew against the chain said after it, when it has one: a
  // refused window then tells whose clock is off.
  core::Error WithClockSkew(const core::Error& e) const;
  core::Result<std::optional<Verified>> CheckUploadAuth(const http::CancelToken& cancel,
                                                        int64_t received, const UploadRequest& doc);
  core::Result<Verified> VerifyUploadAuth(const http::CancelToken& cancel, int64_t received,
                                          const UploadRequest& doc);
  // Steps of the signature check that need no network: ids, size, recovery.
  core::Result<eth::Address> RecoverEnvelope(const UploadRequest& doc, int64_t received);
  // Decided (accept or refuse) or not (nullopt: ask the gateway plan).
  std::optional<core::Status> AuthorizeFromChain(const http::CancelToken& cancel,
                                                 int64_t effective,
                                                 const storage::IntentView* view,
                                                 const UploadRequest& doc);
  std::optional<core::Status> AuthorizeChainIntent(const storage::IntentView& view,
                                                   int64_t effective, const UploadRequest& doc);
  core::Status AuthorizeByPlan(const http::CancelToken& cancel, int64_t effective,
                               const UploadRequest& doc);

  Miner& miner_;
  uploadauth::NonceCache& nonces_;
  WallClock clock_;
  Slots lookups_{8, std::chrono::seconds(1)};
  std::atomic<bool> missing_logged_{false};
};

// The assignment of the plan for this shard (a shard may be assigned to several miners).
[[nodiscard]] core::Status AuthorizeByAssignment(std::string_view own_hex, int64_t effective,
                                                 const IntentPlan& plan,
                                                 const UploadRequest& doc);

}  // namespace zelk::miner
