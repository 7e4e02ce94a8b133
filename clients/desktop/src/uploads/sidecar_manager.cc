#include "clients/desktop/src/uploads/sidecar_manager.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "clients/desktop/src/process/process_identity.h"
#include "clients/desktop/src/uploads/random_bytes.h"
#include "clients/desktop/src/uploads/sidecar_log.h"
#include "clients/desktop/src/uploads/sidecar_process.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/http/curl_client.h"

namespace zelk::desktop::uploads {
namespace {

constexpr auto kHealthTimeout = std::chrono::milliseconds(400);
constexpr auto kPollPause = std::chrono::milliseconds(100);

core::Result<std::string> NewToken(const RandomSource& random) {
  std::array<uint8_t, 24> bytes{};
  if (!random(bytes)) {
    return core::Fail(std::string("upload sidecar token: ") + kRandomSourceFailed);
  }
  return core::HexEncode(bytes);
}

// The custom program when the environment names one that is allowed and exists as a file,
// else the shipped one. A refused or missing custom program is not reported: uploads then use
// the shipped sidecar.
std::optional<std::string> SidecarProgram(const SidecarOptions& o) {
  core::Result<std::optional<std::string>> custom = mining::CustomMinerBin(nullptr, o.env);
  if (custom && *custom) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(**custom, ec)) return **custom;
  }
  return mining::ShippedMinerPath(o.shipped);
}

}  // namespace

UploadSidecarManager::UploadSidecarManager(SidecarOptions options) : options_(std::move(options)) {}

UploadSidecarManager::~UploadSidecarManager() { Stop(); }

void UploadSidecarManager::ClearLocked() {
  if (child_) KillUploadSidecar(std::move(*child_));
  child_.reset();
  token_.clear();
  gateway_.clear();
  port_ = 0;
  ready_ = false;
}

core::Result<SidecarEndpoint> UploadSidecarManager::Ensure(const std::string& gateway) {
  std::lock_guard start(start_mu_);
  {
    core::MutexLock lock(mu_);
    if (ready_ && child_ && gateway_ == gateway) {
      // A sidecar that ended by itself (its idle exit) is replaced below: its port and token
      // reach nothing any more. One that is still ending (a zombie whose threads have not all
      // gone, so it cannot be reaped yet) counts as ended too.
      const bool ended = child_->TryWait().has_value() ||
                         !process::ProcessIsRunning(static_cast<uint32_t>(child_->Pid()));
      if (!ended) return SidecarEndpoint{port_, token_};
      ClearLocked();
    }
  }
  ASSIGN_OR_RETURN(std::string token, NewToken(options_.random));
  std::optional<std::string> program = SidecarProgram(options_);
  if (!program) return core::Fail("no upload sidecar binary");
  if (options_.app_dir.empty()) {
    return core::Fail("upload sidecar app data dir: app data dir is not known");
  }
  const std::string log = (std::filesystem::path(options_.app_dir) / "upload-sidecar.log").string();
  ASSIGN_OR_RETURN(mining::ChildProcess child,
                   StartUploadSidecar(SidecarLaunch(*program, gateway, token, options_.env)));
  auto listening = std::make_shared<SidecarListenWatch>();
  StartSidecarLogPumps(child, log, listening);
  const pid_t pid = child.Pid();
  {
    core::MutexLock lock(mu_);
    ClearLocked();
    child_.emplace(std::move(child));
    token_ = token;
    gateway_ = gateway;
  }

  const auto deadline = std::chrono::steady_clock::now() + options_.ready_deadline;
  auto not_ready = [&] {
    core::MutexLock lock(mu_);
    if (child_ && child_->Pid() == pid) ClearLocked();
    return core::Fail("upload sidecar did not become ready");
  };
  auto still_ours = [&] {
    core::MutexLock lock(mu_);
    return child_ && child_->Pid() == pid;
  };
  // The port the sidecar took: only its own start-up line names it, so a process that listens
  // on some port meanwhile is never asked for /health, nor given the token.
  std::optional<uint16_t> listen_port;
  for (;;) {
    if (!still_ours()) return core::Fail("upload sidecar exited before it was ready");
    listen_port = listening->WaitPort(std::min(deadline, std::chrono::steady_clock::now() + kPollPause));
    if (listen_port) break;
    if (std::chrono::steady_clock::now() >= deadline) return not_ready();
  }
  const uint16_t port = *listen_port;
  {
    core::MutexLock lock(mu_);
    if (child_ && child_->Pid() == pid) port_ = port;
  }

  http::ClientOptions health_options;
  health_options.timeout = kHealthTimeout;
  // The sidecar is on loopback: a proxy of the environment would answer for it instead.
  health_options.without_proxy = true;
  health_options.max_body_bytes = 4096;
  http::CurlClient health(health_options);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  for (;;) {
    if (!still_ours()) return core::Fail("upload sidecar exited before it was ready");
    core::Result<http::Response> answer = health.Do({"GET", url}, {});
    if (answer && answer->status >= 200 && answer->status <= 299) {
      core::MutexLock lock(mu_);
      if (!child_ || child_->Pid() != pid) {
        return core::Fail("upload sidecar exited before it was ready");
      }
      ready_ = true;
      return SidecarEndpoint{port, token};
    }
    if (std::chrono::steady_clock::now() >= deadline) return not_ready();
    std::this_thread::sleep_for(kPollPause);
  }
}

void UploadSidecarManager::Stop() {
  core::MutexLock lock(mu_);
  ClearLocked();
}

std::optional<pid_t> UploadSidecarManager::ChildPid() {
  core::MutexLock lock(mu_);
  if (!child_) return std::nullopt;
  return child_->Pid();
}

}  // namespace zelk::desktop::uploads
