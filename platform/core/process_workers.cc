/*
 * Offer() copies tasks into one queue under mu_, and the detached threads looping in Run() take
 * them from the front.
 */
#include "platform/core/process_workers.h"

#include <thread>
#include <utility>

namespace zelk::core {

ProcessWorkers::ProcessWorkers(size_t threads) {
  for (size_t i = 0; i < threads; ++i) {
    try {
      std::thread([this] { Run(); }).detach();
      ++threads_;
    } catch (...) {
      break;  // no more threads: the callers do the work themselves
    }
  }
}

void ProcessWorkers::Offer(const std::function<void()>& task, size_t copies) {
  if (threads_ == 0 || copies == 0) return;
  {
    MutexLock lock(mu_);
    for (size_t i = 0; i < copies; ++i) queue_.push_back(task);
  }
  if (copies == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
}

void ProcessWorkers::Run() {
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mu_);
      wake_.wait(lock.native(), [this]() REQUIRES(mu_) { return !queue_.empty(); });
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with mu_ released, so other threads can take tasks meanwhile and a task may itself call
    // Offer(). A task must not throw: an exception leaving the thread's function ends the process.
    task();
  }
}

}  // namespace zelk::core
