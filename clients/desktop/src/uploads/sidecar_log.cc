#include "clients/desktop/src/uploads/sidecar_log.h"

#include <thread>

#include "clients/desktop/src/mining/output_lines.h"
#include "clients/desktop/src/process/log_append.h"

namespace zelk::desktop::uploads {

void PumpSidecarLog(mining::OwnedFd pipe, const std::string& log_path) {
  mining::ReadOutputLines(
      pipe.Get(), [&log_path](std::string line) { (void)process::AppendLogLine(log_path, line); });
}

void StartSidecarLogPumps(mining::ChildProcess& child, const std::string& log_path) {
  mining::OwnedFd pipes[] = {child.TakeStdout(), child.TakeStderr()};
  for (mining::OwnedFd& fd : pipes) {
    if (!fd) continue;
    std::thread(PumpSidecarLog, std::move(fd), log_path).detach();
  }
}

}  // namespace zelk::desktop::uploads
