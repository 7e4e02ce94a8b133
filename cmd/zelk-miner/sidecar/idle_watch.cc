#include "cmd/zelk-miner/sidecar/idle_watch.h"

namespace zelk::miner::sidecar {

void WatchSidecarIdle(const std::function<bool()>& wait_tick, const SidecarHandler& handler,
                      std::chrono::nanoseconds idle_timeout, const std::function<void()>& shutdown) {
  while (wait_tick()) {
    if (handler.Now() - handler.LastActive() >= idle_timeout) {
      shutdown();
      return;
    }
  }
}

}  // namespace zelk::miner::sidecar
