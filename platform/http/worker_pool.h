// WorkerPool: a bounded set of threads for work that may block (the server's handlers), with a
// bounded queue in front. Threads start as work arrives, up to the limit, and end after 30 s
// without work. A task that can be neither run nor queued is refused: its `refuse` runs instead,
// on the submitting thread, so the caller answers it (503) rather than failing.
//
// Submit takes no lock the pool's threads hold: it pushes the task onto a lock-free list and
// wakes a waiting thread through a futex. The server's I/O threads submit, and the threads of
// its body lane run at a lower priority: a lock shared with them would be held, now and then,
// by a thread the scheduler has set aside for other work, and an I/O thread waiting for it
// would wait with every connection it serves (seen as waits of 100-270 ms on a loaded machine).
// The pool's threads share one lock among themselves, for the order of the queue.
//
// A thread that cannot be started (a task limit, no memory) is not fatal: the task waits for a
// running thread, or is refused when there is none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/mutex.h"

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
  struct Node {
    Task task;
    Node* next = nullptr;
  };

  void Loop();
  // Takes the oldest waiting task, moving what Submit pushed into the queue first.
  bool TakeLocked(Task& task) REQUIRES(mu_);
  // Takes every waiting task (the pool stops, or no thread is left to run them).
  std::deque<Task> TakeAllLocked() REQUIRES(mu_);
  // Waits until `signal_` moves from `seen` or the deadline passes; false when it passed.
  bool WaitSignal(uint32_t seen, std::chrono::steady_clock::time_point deadline);
  void WakeOne();
  void WakeAll();

  const size_t max_threads_;
  const size_t max_queued_;
  ThreadStarter start_;

  // Pushed by Submit, newest first; taken whole by a pool thread under mu_.
  std::atomic<Node*> inbox_{nullptr};
  // Tasks submitted and not yet taken by a thread (the inbox and the queue).
  std::atomic<size_t> pending_{0};
  // Threads started or starting that still look for work (one that leaves for idleness stops
  // counting before its last look at the inbox), those of them waiting for work, and every
  // thread not yet out of Loop (what the destructor waits for).
  std::atomic<size_t> threads_{0};
  std::atomic<size_t> idle_{0};
  std::atomic<size_t> living_{0};
  // Moves on every Submit and at the stop; a thread waiting for work sleeps on it (a futex).
  std::atomic<uint32_t> signal_{0};
  std::atomic<bool> stopping_{false};

  // Taken by the pool's threads (and by the destructor, and by Submit only when no thread could
  // be started), never by a Submit that succeeds.
  mutable core::Mutex mu_;
  std::condition_variable ended_;
  std::deque<Task> queue_ GUARDED_BY(mu_);  // oldest first, older than the inbox's
};

// Starts a detached std::thread; a std::system_error becomes the error's text.
core::Status StartDetachedThread(std::function<void()> body);

}  // namespace zelk::http
