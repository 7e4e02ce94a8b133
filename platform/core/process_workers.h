// A few threads that belong to the process: started when the set is made, each runs the tasks
// offered to the set, one at a time in the order offered, and they end with the process. A set
// is made once and never destroyed, since a task may still run while static objects are torn
// down at exit; what a task uses must live as long as the task (a shared pointer it holds).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "platform/core/mutex.h"

namespace zelk::core {

class ProcessWorkers {
 public:
  // Starts up to `threads` threads (fewer where the system has no more to give).
  explicit ProcessWorkers(size_t threads);
  ProcessWorkers(const ProcessWorkers&) = delete;
  ProcessWorkers& operator=(const ProcessWorkers&) = delete;

  // The threads that started.
  size_t Threads() const { return threads_; }

  // Queues `copies` runs of `task`, for as many threads as are free to take them.
  void Offer(const std::function<void()>& task, size_t copies) EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  size_t threads_ = 0;
  Mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
};

}  // namespace zelk::core
