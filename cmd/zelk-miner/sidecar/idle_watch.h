// The sidecar's idle exit: on each tick (every 30 s), when the time since the last upload
// request is at least the idle time-out, the server is shut down and the watch ends.
#pragma once

#include <chrono>
#include <functional>

#include "cmd/zelk-miner/sidecar/sidecar_handler.h"

namespace zelk::miner::sidecar {

inline constexpr auto kIdleTick = std::chrono::seconds(30);

// `wait_tick` blocks until the next tick and returns true, or returns false once the mode is
// cancelled (the watch then ends at once). `shutdown` runs at most once.
void WatchSidecarIdle(const std::function<bool()>& wait_tick, const SidecarHandler& handler,
                      std::chrono::nanoseconds idle_timeout, const std::function<void()>& shutdown);

}  // namespace zelk::miner::sidecar
