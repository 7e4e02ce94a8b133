// The sidecar's exit with the client that started it. The desktop client names its own process
// id in OSTREL_UPLOAD_SIDECAR_PARENT_PID; while the sidecar's parent is still that process it
// runs, and once it is not (the client ended, even by a crash, and the sidecar was handed to
// another parent) the server is shut down, instead of serving nobody until its idle time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace zelk::miner::sidecar {

inline constexpr std::string_view kParentPidEnv = "OSTREL_UPLOAD_SIDECAR_PARENT_PID";
inline constexpr auto kParentTick = std::chrono::seconds(1);

// The process id the variable's value names: a decimal number above 1, else none (a sidecar
// started by hand has no client to follow).
std::optional<pid_t> ParentPidOf(std::string_view value);

// On each tick (`wait_tick` returns true), asks `current_parent` for the sidecar's parent and
// shuts down once it is not `parent`; ends when `wait_tick` returns false (the mode ends).
void WatchParent(pid_t parent, const std::function<pid_t()>& current_parent,
                 const std::function<bool()>& wait_tick, const std::function<void()>& shutdown);

}  // namespace zelk::miner::sidecar
