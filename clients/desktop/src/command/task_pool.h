// The worker threads on which asynchronous commands run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include "platform/core/mutex.h"

namespace zelk::desktop {

// A fixed set of threads taking tasks in order from one bounded queue. The destructor lets the
// running tasks end, drops the queued ones and joins every thread.
class TaskPool {
 public:
  static constexpr size_t kMaxQueued = 1024;

  explicit TaskPool(size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the queue is full or the pool is closing; the task is then not run.
  [[nodiscard]] bool Submit(std::function<void()> task);

 private:
  void Work();

  core::Mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  bool closing_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelk::desktop
