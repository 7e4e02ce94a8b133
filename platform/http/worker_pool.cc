#include "platform/http/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

namespace zelk::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long a thread waits for a next task before it ends.
constexpr auto kThreadIdle = std::chrono::seconds(30);

uint32_t* FutexWord(std::atomic<uint32_t>& word) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                std::atomic<uint32_t>::is_always_lock_free);
  return reinterpret_cast<uint32_t*>(&word);
}

void RefuseAll(std::deque<WorkerPool::Task>& tasks) {
  for (WorkerPool::Task& t : tasks) {
    if (t.refuse) t.refuse();
  }
}

}  // namespace

core::Status StartDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return core::Fail(std::string("start thread: ") + e.what());
  }
  return {};
}

WorkerPool::WorkerPool(size_t max_threads, size_t max_queued, ThreadStarter start)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      max_queued_(max_queued),
      start_(start ? std::move(start) : ThreadStarter(StartDetachedThread)) {}

WorkerPool::~WorkerPool() {
  stopping_.store(true);
  WakeAll();
  std::deque<Task> left;
  {
    core::MutexLock lock(mu_);
    left = TakeAllLocked();
  }
  RefuseAll(left);
  core::MutexLock lock(mu_);
  ended_.wait(lock.native(), [&]() REQUIRES(mu_) { return living_.load() == 0; });
  left = TakeAllLocked();  // pushed while the threads ended
  lock.Unlock();
  RefuseAll(left);
}

void WorkerPool::Submit(Task task) {
  if (stopping_.load()) {
    if (task.refuse) task.refuse();
    return;
  }
  if (pending_.fetch_add(1) >= max_queued_ + idle_.load()) {
    pending_.fetch_sub(1);
    if (task.refuse) task.refuse();
    return;
  }
  Node* node = new Node{std::move(task)};
  Node* replaced = inbox_.load(std::memory_order_relaxed);
  do {
    node->next = replaced;
  } while (!inbox_.compare_exchange_weak(replaced, node));
  signal_.fetch_add(1);
  // Read after the push (and the threads count before the idle one, as a leaving thread
  // lowers them the other way round): a thread that missed the task in its last look is seen
  // here as waiting, and woken, or as gone, and replaced.
  const size_t threads = threads_.load();
  const size_t idle = idle_.load();
  if (idle > 0) WakeOne();
  if (pending_.load() <= idle || threads >= max_threads_) return;  // waits for a running thread
  threads_.fetch_add(1);
  living_.fetch_add(1);
  core::Status started = start_([this] { Loop(); });
  if (started) return;
  std::deque<Task> stranded;
  {
    core::MutexLock lock(mu_);
    threads_.fetch_sub(1);
    living_.fetch_sub(1);
    ended_.notify_all();
    if (threads_.load() > 0) return;  // a running thread takes the queue
    // Nobody runs what waits: every queued task is refused.
    stranded = TakeAllLocked();
  }
  RefuseAll(stranded);
}

bool WorkerPool::TakeLocked(Task& task) {
  // The inbox holds what came after everything in the queue, newest first.
  Node* newest = inbox_.exchange(nullptr);
  Node* oldest = nullptr;
  while (newest != nullptr) {
    Node* next = newest->next;
    newest->next = oldest;
    oldest = std::exchange(newest, next);
  }
  while (oldest != nullptr) {
    queue_.push_back(std::move(oldest->task));
    delete std::exchange(oldest, oldest->next);
  }
  if (queue_.empty()) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  pending_.fetch_sub(1);
  return true;
}

std::deque<WorkerPool::Task> WorkerPool::TakeAllLocked() {
  std::deque<Task> all;
  for (Task task; TakeLocked(task);) all.push_back(std::move(task));
  return all;
}

bool WorkerPool::WaitSignal(uint32_t seen, Clock::time_point deadline) {
  for (;;) {
    if (signal_.load() != seen) return true;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // Returns at once when the word moved since `seen`; woken, interrupted or timed out, the
    // loop looks again.
    ::syscall(SYS_futex, FutexWord(signal_), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
  }
}

void WorkerPool::WakeOne() {
  ::syscall(SYS_futex, FutexWord(signal_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WorkerPool::WakeAll() {
  signal_.fetch_add(1);
  ::syscall(SYS_futex, FutexWord(signal_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void WorkerPool::Loop() {
  core::MutexLock lock(mu_);
  Clock::time_point deadline = Clock::now() + kThreadIdle;
  bool counted = true;  // in threads_
  for (;;) {
    Task task;
    bool got = TakeLocked(task);
    if (!got && !stopping_.load()) {
      // Waiting is announced before the signal and the inbox are read again, so that a Submit
      // after that read sees this thread waiting and wakes it.
      idle_.fetch_add(1);
      const uint32_t seen = signal_.load();
      got = TakeLocked(task);
      if (!got && stopping_.load()) {
        idle_.fetch_sub(1);
        break;
      }
      if (!got) {
        lock.Unlock();
        const bool signalled = WaitSignal(seen, deadline);
        idle_.fetch_sub(1);
        lock.Lock();
        if (signalled) continue;
        // Idle for kThreadIdle: the thread leaves, unless a task came in meanwhile (a Submit
        // after this look sees the thread gone and starts another).
        threads_.fetch_sub(1);
        got = TakeLocked(task);
        if (!got) {
          counted = false;
          break;
        }
        threads_.fetch_add(1);
      } else {
        idle_.fetch_sub(1);
      }
    }
    if (!got) break;  // stopping
    lock.Unlock();
    task.run();
    task = {};
    lock.Lock();
    deadline = Clock::now() + kThreadIdle;
  }
  if (counted) threads_.fetch_sub(1);
  living_.fetch_sub(1);
  ended_.notify_all();
}

size_t WorkerPool::Threads() const { return threads_.load(); }

size_t WorkerPool::Queued() const { return pending_.load(); }

}  // namespace zelk::http
