#include "platform/core/parallel_for.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/process_workers.h"

namespace zelk::core {
namespace {

// One loop: iterations are claimed from `next`; the caller waits until `done` reaches `count`.
struct Loop {
  size_t count;
  const std::function<void(size_t)>* body;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex mu;
  std::condition_variable finished;

  // Runs iterations until none is left to claim.
  void Work() {
    size_t ran = 0;
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      (*body)(i);
      ++ran;
    }
    if (ran != 0 && done.fetch_add(ran) + ran == count) {
      std::lock_guard lock(mu);
      finished.notify_all();
    }
  }
};

// Threads started on first use, one fewer than ComputeThreads() (the caller is the last), that
// help with whichever loops are queued. Never destroyed: a loop may still run while static
// objects are torn down at exit.
ProcessWorkers& Pool() {
  static ProcessWorkers* pool = new ProcessWorkers(ComputeThreads() - 1);
  return *pool;
}

// The innermost ScopedComputeLimit of this thread; 0 for none.
thread_local size_t tl_limit = 0;

}  // namespace

ScopedComputeLimit::ScopedComputeLimit(size_t threads) : previous_(tl_limit) {
  tl_limit = std::max<size_t>(threads, 1);
}

ScopedComputeLimit::~ScopedComputeLimit() { tl_limit = previous_; }

size_t ComputeThreads() {
  static const size_t threads = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    size_t n = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<size_t>(CPU_COUNT(&set));
    if (n == 0) n = std::thread::hardware_concurrency();
    return std::clamp<size_t>(n, 1, 64);
  }();
  return threads;
}

void ParallelFor(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  const size_t threads = tl_limit == 0 ? ComputeThreads() : std::min(tl_limit, ComputeThreads());
  if (threads == 1) {
    for (size_t i = 0; i < count; ++i) body(i);
    return;
  }
  ProcessWorkers& pool = Pool();
  auto loop = std::make_shared<Loop>();
  loop->count = count;
  loop->body = &body;
  pool.Offer([loop] { loop->Work(); }, std::min({count - 1, pool.Threads(), threads - 1}));
  loop->Work();
  std::unique_lock lock(loop->mu);
  loop->finished.wait(lock, [&] { return loop->done.load() == count; });
}

}  // namespace zelk::core
