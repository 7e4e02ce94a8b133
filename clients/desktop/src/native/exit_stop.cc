/*
 * Requests a stop from the mining seam, then polls its recorded pids on the calling thread until
 * the list is empty or the deadline passes, when it kills the rest.
 */
#include "clients/desktop/src/native/exit_stop.h"

#include <thread>

namespace zelk::desktop {

ExitStopOutcome StopForExit(MiningSeam& mining, std::chrono::milliseconds limit,
                            std::chrono::milliseconds step) {
  ExitStopOutcome out;
  if (!mining.MiningActive() && mining.RecordedPids().empty()) return out;
  out.stopped_anything = true;
  mining.StopAllForExit();
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pid_t> left = mining.RecordedPids();
    if (left.empty()) return out;
    // Tested after the list is read, so even a zero limit allows one look before killing.
    if (std::chrono::steady_clock::now() >= deadline) {
      for (pid_t pid : left) mining.KillProcessTree(pid);
      out.killed = true;
      return out;
    }
    std::this_thread::sleep_for(step);
  }
}

}  // namespace zelk::desktop
