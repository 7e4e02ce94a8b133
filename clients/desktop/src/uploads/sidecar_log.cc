#include "clients/desktop/src/uploads/sidecar_log.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "clients/desktop/src/mining/output_lines.h"
#include "clients/desktop/src/process/log_append.h"

namespace zelk::desktop::uploads {

void PumpSidecarLog(mining::OwnedFd pipe, const std::string& log_path) {
  mining::OutputLines lines(
      [&log_path](std::string line) { (void)process::AppendLogLine(log_path, line); });
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(pipe.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  lines.Finish();
}

void StartSidecarLogPumps(mining::ChildProcess& child, const std::string& log_path) {
  mining::OwnedFd pipes[] = {child.TakeStdout(), child.TakeStderr()};
  for (mining::OwnedFd& fd : pipes) {
    if (!fd) continue;
    std::thread(PumpSidecarLog, std::move(fd), log_path).detach();
  }
}

}  // namespace zelk::desktop::uploads
