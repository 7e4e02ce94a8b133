// WorkerPool: a bounded set of threads for work that may block (the server's handlers), with a
// bounded queue in front. Threads start as work arrives, up to the limit, and end after 30 s
// without work. A task that can be neither run nor queued is refused: its `refuse` runs instead,
// on the submitting thread, so the caller answers it (503) rather than failing.
//
// A thread that cannot be started (a task limit, no memory) is not fatal: the task waits for a
// running thread, or is refused when there is none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/core/error.h"

namespace zelk::http {

class WorkerPool {
 public:
  // Starts a thread running `body` and lets it go; an error when none can be started.
  using ThreadStarter = std::function<core::Status(std::function<void()> body)>;
  struct Task {
    std::function<void()> run;
    std::function<void()> refuse;
  };

  // `start` empty: std::thread, its failure caught.
  WorkerPool(size_t max_threads, size_t max_queued, ThreadStarter start = {});
  // Waits for the running tasks and for every thread to end; queued tasks are refused.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Task task);

  // Threads running now and tasks waiting (for tests and metrics).
  size_t Threads() const;
  size_t Queued() const;

 private:
  void Loop();

  const size_t max_threads_;
  const size_t max_queued_;
  ThreadStarter start_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<Task> queue_;   // GUARDED_BY(mu_)
  size_t threads_ = 0;       // GUARDED_BY(mu_); started or starting
  size_t idle_ = 0;          // GUARDED_BY(mu_)
  bool stopping_ = false;    // GUARDED_BY(mu_)
};

// Starts a detached std::thread; a std::system_error becomes the error's text.
core::Status StartDetachedThread(std::function<void()> body);

}  // namespace zelk::http
