// The sidecar's output copied into "upload-sidecar.log": one detached thread per output pipe,
// each owning its pipe and its copy of the log path. Lines are cut as the miner's output is
// (mining/output_lines.h): bytes that are not UTF-8 become U+FFFD and the copy goes on, so a
// stray byte never leaves the sidecar writing into a pipe nobody reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clients/desktop/src/mining/miner_child.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::uploads {

// The port a sidecar started on "127.0.0.1:0" took, from its start-up line
// "upload-sidecar listening on 127.0.0.1:<port>" (after the time stamp its log lines carry) as
// the log pumps see it go by. Only the first such line counts, and only one naming 127.0.0.1
// and a port from 1 to 65535. Safe to use from any thread.
class SidecarListenWatch {
 public:
  // A line of the sidecar's output.
  void See(std::string_view line);
  // The port once the line has been seen; nothing if it has not by `until`.
  std::optional<uint16_t> WaitPort(std::chrono::steady_clock::time_point until);

 private:
  core::Mutex mu_;
  std::condition_variable seen_;
  std::optional<uint16_t> port_ GUARDED_BY(mu_);
};

// The port of a listening line, or nothing for any other line.
std::optional<uint16_t> ListeningPort(std::string_view line);

// pump_sidecar_log: reads `pipe` through an 8 KiB buffer until its end or a read error,
// appending each line to `log_path` and showing it to `watch` (when given); then closes the
// pipe. Runs on the calling thread.
void PumpSidecarLog(mining::OwnedFd pipe, const std::string& log_path,
                    std::shared_ptr<SidecarListenWatch> watch = nullptr);

// start_sidecar_log_pumps: takes the child's standard output and error (those present) and
// starts a detached PumpSidecarLog for each, both showing their lines to `watch`.
void StartSidecarLogPumps(mining::ChildProcess& child, const std::string& log_path,
                          std::shared_ptr<SidecarListenWatch> watch = nullptr);

}  // namespace zelk::desktop::uploads
