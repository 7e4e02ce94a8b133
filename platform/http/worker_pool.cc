#include "platform/http/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::http {
namespace {

// How long a thread waits for a next task before it ends.
constexpr auto kThreadIdle = std::chrono::seconds(30);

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
  std::deque<Task> left;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    left.swap(queue_);
    work_.notify_all();
  }
  for (Task& t : left) {
    if (t.refuse) t.refuse();
  }
  std::unique_lock lock(mu_);
  ended_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Submit(Task task) {
  std::unique_lock lock(mu_);
  if (stopping_ || queue_.size() >= max_queued_ + idle_) {
    lock.unlock();
    if (task.refuse) task.refuse();
    return;
  }
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    work_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;  // waits in the queue for a running thread
  ++threads_;
  lock.unlock();
  core::Status started = start_([this] { Loop(); });
  if (started) return;
  lock.lock();
  --threads_;
  if (threads_ > 0) return;  // a running thread takes the queue
  // Nobody runs what waits: every queued task is refused.
  std::deque<Task> stranded;
  stranded.swap(queue_);
  ended_.notify_all();
  lock.unlock();
  for (Task& t : stranded) {
    if (t.refuse) t.refuse();
  }
}

void WorkerPool::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool got = work_.wait_for(lock, kThreadIdle, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!got || queue_.empty()) break;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task.run();
    task = {};
    lock.lock();
  }
  --threads_;
  ended_.notify_all();
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t WorkerPool::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace zelk::http
