/*
 * Workers sleep on one condition variable until a task is queued or the pool closes; the queue and
 * closing_ are touched only under mu_.
 */
#include "clients/desktop/src/command/task_pool.h"
#include "platform/core/mutex.h"

namespace zelk::desktop {

TaskPool::TaskPool(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TaskPool::~TaskPool() {
  {
    core::MutexLock lock(mu_);
    closing_ = true;
    queue_.clear();
  }
  // Wakes every sleeping worker, since each must see closing_ and return before its join can
  // finish.
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

bool TaskPool::Submit(std::function<void()> task) {
  {
    core::MutexLock lock(mu_);
    if (closing_ || queue_.size() >= kMaxQueued) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void TaskPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      core::MutexLock lock(mu_);
      ready_.wait(lock.native(), [this]() REQUIRES(mu_) { return closing_ || !queue_.empty(); });
      if (closing_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with mu_ released, so other workers can take tasks meanwhile and a task can itself call
    // Submit.
    task();
  }
}

}  // namespace zelk::desktop
