// The threads a host starts for its listeners, connections and streams, kept so that closing
// the host waits for them: none is still running once Close returned. (A thread still ending
// while the process exits can crash in the libraries' exit clean-up.)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/mutex.h"

namespace zelk::libp2p {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { JoinAll(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `fn` on a thread of its own. Its captures are released once the thread counts as
  // finished, after which the thread no longer touches the group: they may hold the last
  // reference to the group's owner.
  void Go(std::function<void()> fn);
  // Waits for every thread started so far and for those they start meanwhile. The calling
  // thread, when it is one of them, is let go instead of waited for.
  void JoinAll();

 private:
  core::Mutex mu_;
  std::map<uint64_t, std::thread> running_ GUARDED_BY(mu_);
  std::vector<uint64_t> finished_ GUARDED_BY(mu_);
  uint64_t next_ GUARDED_BY(mu_) = 1;
};

}  // namespace zelk::libp2p
