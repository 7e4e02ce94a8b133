/*
 * Copies a child's output pipes to a log file and picks the listening port out of the lines as
 * they pass. Each pipe has its own pump thread, which shows a line to the shared watch before
 * appending it to the log. Another thread can block in WaitPort until a pump records the port or
 * the time runs out.
 */
#include "clients/desktop/src/uploads/sidecar_log.h"

#include <thread>

#include "clients/desktop/src/mining/output_lines.h"
#include "clients/desktop/src/process/log_append.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::uploads {

std::optional<uint16_t> ListeningPort(std::string_view line) {
  constexpr std::string_view kListening = "upload-sidecar listening on 127.0.0.1:";
  const size_t at = line.find(kListening);
  if (at == std::string_view::npos) return std::nullopt;
  // All the text after the colon must be digits, so even a trailing space refuses the line. Five
  // digits at most keep the sum within 32 bits: 99999 is computed, then refused by the range
  // check.
  const std::string_view digits = line.substr(at + kListening.size());
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

void SidecarListenWatch::See(std::string_view line) {
  const std::optional<uint16_t> port = ListeningPort(line);
  if (!port) return;
  {
    core::MutexLock lock(mu_);
    if (port_) return;
    port_ = port;
  }
  seen_.notify_all();
}

std::optional<uint16_t> SidecarListenWatch::WaitPort(std::chrono::steady_clock::time_point until) {
  core::MutexLock lock(mu_);
  // The condition is tested before sleeping and after each wake, so a port recorded earlier
  // returns at once.
  seen_.wait_until(lock.native(), until, [this]() REQUIRES(mu_) { return port_.has_value(); });
  return port_;
}

void PumpSidecarLog(mining::OwnedFd pipe, const std::string& log_path,
                    std::shared_ptr<SidecarListenWatch> watch) {
  mining::ReadOutputLines(pipe.Get(), [&log_path, &watch](std::string line) {
    if (watch) watch->See(line);
    (void)process::AppendLogLine(log_path, line);
  });
}

void StartSidecarLogPumps(mining::ChildProcess& child, const std::string& log_path,
                          std::shared_ptr<SidecarListenWatch> watch) {
  mining::OwnedFd pipes[] = {child.TakeStdout(), child.TakeStderr()};
  for (mining::OwnedFd& fd : pipes) {
    if (!fd) continue;
    // std::thread stores its own copies of the path and the shared pointer, so the caller's may go
    // away first.
    std::thread(PumpSidecarLog, std::move(fd), log_path, watch).detach();
  }
}

}  // namespace zelk::desktop::uploads
