// UploadSidecarManager: at most one upload sidecar for the whole application, started on
// demand for the gateway an upload names, reused while uploads name the same gateway and its
// process still runs, replaced when the gateway changes or the process has ended (the
// sidecar ends by itself after 30 minutes without an upload), and killed on Stop.
//
// States: Idle (no child), Starting (child, not ready: only inside an Ensure), Ready (child
// that answered GET /health with 2xx). Locks: `start_mu_` is held through a whole Ensure so
// starts never overlap; `mu_` guards the record, held only for short sections (never across a
// request or a sleep), always taken after `start_mu_`. Stop takes only `mu_`.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/mining/config/miner_program.h"
#include "clients/desktop/src/mining/miner_child.h"
#include "clients/desktop/src/uploads/cancel_registry.h"
#include "clients/desktop/src/uploads/held_shards.h"
#include "clients/desktop/src/uploads/random_bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::uploads {

struct SidecarOptions {
  // The application's data folder, where "upload-sidecar.log" is written; empty when it could
  // not be determined.
  std::string app_dir;
  // The client's own environment: the custom miner program's variables are read from it, and
  // the child's environment is built from it.
  mining::EnvMap env;
  // The shipped miner program's places, in order (mining::ShippedMinerCandidates()).
  std::vector<std::string> shipped;
  // How long a new sidecar has to answer /health.
  std::chrono::milliseconds ready_deadline{8000};
  // The bytes of each sidecar's token.
  RandomSource random = FillRandom;
};

// Where a ready sidecar listens and the token its upload route wants.
struct SidecarEndpoint {
  uint16_t port = 0;
  std::string token;
};

class UploadSidecarManager {
 public:
  explicit UploadSidecarManager(SidecarOptions options);
  // Kills the sidecar, as Stop does.
  ~UploadSidecarManager();
  UploadSidecarManager(const UploadSidecarManager&) = delete;
  UploadSidecarManager& operator=(const UploadSidecarManager&) = delete;

  // ensure_upload_sidecar for a normalised gateway: the sidecar takes a free loopback port
  // itself, and the port is read from its start-up line (that line and the 2xx /health answer
  // both within the deadline). Errors: "upload sidecar token: random source failed" (no
  // sidecar is started with a guessable token), "no upload sidecar binary", "upload sidecar app data
  // dir: <cause>", "upload sidecar spawn failed: <cause>", "upload sidecar exited before it was
  // ready", "upload sidecar did not become ready" (no listening line or no 2xx /health within
  // the deadline; the child has been killed). A start that fails
  // before its process runs leaves the record as it was.
  [[nodiscard]] core::Result<SidecarEndpoint> Ensure(const std::string& gateway);

  // stop_upload_sidecar: kills the sidecar, if any, and empties the record. Never waits for
  // the process to end.
  void Stop();

  // The running uploads that can be cancelled by request id.
  CancelRegistry& Cancels() { return cancels_; }

  // The shard texts handed over in pieces, by request id, until their upload takes them.
  HeldShards& Held() { return held_; }

  // The recorded child's process id, if any (for tests and diagnostics).
  std::optional<pid_t> ChildPid();

 private:
  // Empties the record, handing a child still recorded to KillUploadSidecar. Holds mu_.
  void ClearLocked() REQUIRES(mu_);

  const SidecarOptions options_;
  std::mutex start_mu_;
  core::Mutex mu_;
  std::optional<mining::ChildProcess> child_ GUARDED_BY(mu_);
  std::string token_ GUARDED_BY(mu_);
  std::string gateway_ GUARDED_BY(mu_);
  uint16_t port_ GUARDED_BY(mu_) = 0;
  bool ready_ GUARDED_BY(mu_) = false;
  CancelRegistry cancels_;
  HeldShards held_;
};

}  // namespace zelk::desktop::uploads
