#include "cmd/zelk-miner/sidecar/parent_watch.h"

#include "platform/core/parse_number.h"
#include "platform/core/strconv.h"

namespace zelk::miner::sidecar {

std::optional<pid_t> ParentPidOf(std::string_view value) {
  auto pid = core::ParseInt(core::TrimSpace(value), 10, 32);
  if (!pid || *pid <= 1) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

void WatchParent(pid_t parent, const std::function<pid_t()>& current_parent,
                 const std::function<bool()>& wait_tick, const std::function<void()>& shutdown) {
  while (wait_tick()) {
    if (current_parent() != parent) {
      shutdown();
      return;
    }
  }
}

}  // namespace zelk::miner::sidecar
