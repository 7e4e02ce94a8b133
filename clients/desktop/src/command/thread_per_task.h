// The executor of long work: every task on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include "platform/core/mutex.h"

namespace zelk::desktop {

// Runs each task on a thread of its own, at most `max_threads` at once; further tasks wait in
// order in a queue of at most `max_queued` and start as running ones end. A task that blocks
// (on a peer, the user, a child process or a lock another long task holds) blocks only its own
// thread. Threads end when no task waits for them.
class ThreadPerTask {
 public:
  ThreadPerTask(size_t max_threads, size_t max_queued);
  // Close().
  ~ThreadPerTask();
  ThreadPerTask(const ThreadPerTask&) = delete;
  ThreadPerTask& operator=(const ThreadPerTask&) = delete;

  // False when the queue is full or the executor is closed; the task is then not run.
  [[nodiscard]] bool Submit(std::function<void()> task);

  // Refuses new tasks, drops the queued ones and waits for the running ones to end, joining
  // every thread. The owner first makes its long work end (cancels its transfers, closes its
  // dialogs): Close waits as long as the slowest running task takes. Later calls do nothing.
  void Close();

  // Tasks running now (for tests).
  size_t Running();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void Work(std::list<Worker>::iterator self, std::function<void()> task);
  // Joins the workers that have ended. Holds mu_.
  std::list<Worker> TakeDoneLocked() REQUIRES(mu_);

  const size_t max_threads_;
  const size_t max_queued_;
  core::Mutex mu_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::list<Worker> workers_ GUARDED_BY(mu_);
  size_t running_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace zelk::desktop
