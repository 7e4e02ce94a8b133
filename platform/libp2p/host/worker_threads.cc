#include "platform/libp2p/host/worker_threads.h"

#include <utility>

#include "platform/libp2p/join_thread.h"

namespace zelk::libp2p {

void WorkerThreads::Go(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    core::MutexLock lock(mu_);
    // Threads that counted themselves finished are past their last use of the group.
    for (uint64_t id : finished_) {
      if (auto it = running_.find(id); it != running_.end()) {
        ended.push_back(std::move(it->second));
        running_.erase(it);
      }
    }
    finished_.clear();
    const uint64_t id = next_++;
    running_.emplace(id, std::thread([this, id, fn = std::move(fn)]() mutable {
                       fn();
                       {
                         core::MutexLock done(mu_);
                         finished_.push_back(id);
                       }
                       fn = nullptr;  // may end the group's owner; the group is not touched after
                     }));
  }
  for (auto& t : ended) JoinOrLetGo(t);
}

void WorkerThreads::JoinAll() {
  for (;;) {
    std::map<uint64_t, std::thread> taken;
    {
      core::MutexLock lock(mu_);
      taken.swap(running_);
      finished_.clear();
    }
    if (taken.empty()) return;
    for (auto& [id, t] : taken) JoinOrLetGo(t);
  }
}

}  // namespace zelk::libp2p
