/*
 * Submit starts a thread while fewer than the limit run and queues the task otherwise; a worker
 * takes queued tasks until none is left, then marks itself done. Its thread is joined by a later
 * Submit or by Close.
 */
#include "clients/desktop/src/command/thread_per_task.h"
#include "platform/core/mutex.h"

namespace zelk::desktop {

// With a limit of 0 each task would be queued and no worker would ever start, so the limit is at
// least 1.
ThreadPerTask::ThreadPerTask(size_t max_threads, size_t max_queued)
    : max_threads_(max_threads < 1 ? 1 : max_threads), max_queued_(max_queued) {}

ThreadPerTask::~ThreadPerTask() { Close(); }

std::list<ThreadPerTask::Worker> ThreadPerTask::TakeDoneLocked() {
  std::list<Worker> done;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->done) done.splice(done.end(), workers_, it);
    it = next;
  }
  return done;
}

bool ThreadPerTask::Submit(std::function<void()> task) {
  std::list<Worker> ended;
  {
    core::MutexLock lock(mu_);
    if (closed_) return false;
    ended = TakeDoneLocked();
    if (running_ >= max_threads_) {
      // No unjoined thread is lost by returning here: a worker that ends lowers running_, and a
      // Submit that raises it first takes the ended ones, so at the limit `ended` is empty.
      if (queue_.size() >= max_queued_) return false;
      queue_.push_back(std::move(task));
    } else {
      ++running_;
      auto self = workers_.emplace(workers_.end());
      self->thread = std::thread(&ThreadPerTask::Work, this, self, std::move(task));
    }
  }
  // Joined outside the lock: an ended worker has only its last unlock left to run.
  for (Worker& w : ended) w.thread.join();
  return true;
}

void ThreadPerTask::Work(std::list<Worker>::iterator self, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;  // what the task holds goes before the next one starts
    core::MutexLock lock(mu_);
    // Checked under the same lock that lowers running_, so Submit cannot queue a task behind the
    // last worker as it leaves.
    if (queue_.empty()) {
      --running_;
      self->done = true;
      idle_.notify_all();
      return;
    }
    task = std::move(queue_.front());
    queue_.pop_front();
  }
}

void ThreadPerTask::Close() {
  std::list<Worker> all;
  std::deque<std::function<void()>> dropped;
  {
    core::MutexLock lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    // Must not be reached from a task of this executor: its own run keeps running_ above 0, and
    // the wait would never end.
    idle_.wait(lock.native(), [this]() REQUIRES(mu_) { return running_ == 0; });
    all.splice(all.end(), workers_);
  }
  for (Worker& w : all) w.thread.join();
}

size_t ThreadPerTask::Running() {
  core::MutexLock lock(mu_);
  return running_;
}

}  // namespace zelk::desktop
