#include "platform/libp2p/noise/send_pipeline.h"

#include <system_error>
#include <utility>

#include "platform/libp2p/errors.h"

namespace zelk::libp2p::noise {

void SendPipeline::Hand(core::ByteView region) {
  core::MutexLock lock(mu_);
  if (failed_) return;
  if (stopped_) {
    failed_ = ClosedError();
    return;
  }
  if (!running_ && !inline_) {
    // A thread that ended after its idle time has nothing left to do: it is joined at once.
    if (thread_.joinable()) thread_.join();
    try {
      thread_ = std::thread([this] { Run(); });
      running_ = true;
    } catch (const std::system_error&) {
      // No thread to spare: the regions are written here, one after the other.
      inline_ = true;
    }
  }
  if (inline_) {
    lock.Unlock();
    core::Status st = out_.Write(region);
    lock.Lock();
    if (!st && !failed_) failed_ = st.error();
    return;
  }
  queue_.push_back(region);
  // Woken after the lock is let go, so that the thread does not wake only to wait for it.
  lock.Unlock();
  work_.notify_one();
}

core::Status SendPipeline::Finish() {
  core::MutexLock lock(mu_);
  done_.wait(lock.native(), [&]() REQUIRES(mu_) { return queue_.empty() && !writing_; });
  if (failed_) return core::Fail(*failed_);
  return {};
}

void SendPipeline::Stop() {
  std::thread thread;
  {
    core::MutexLock lock(mu_);
    stopped_ = true;
    thread = std::move(thread_);
    work_.notify_one();
  }
  if (thread.joinable()) thread.join();
}

void SendPipeline::Run() {
  core::MutexLock lock(mu_);
  for (;;) {
    if (!work_.wait_for(lock.native(), kIdleEnd, [&]() REQUIRES(mu_) { return stopped_ || !queue_.empty(); })) {
      running_ = false;  // the next region starts a new thread
      return;
    }
    if (stopped_) {
      if (!queue_.empty() && !failed_) failed_ = ClosedError();
      queue_.clear();
      done_.notify_all();
      return;
    }
    // Regions that follow each other in memory are written together.
    const uint8_t* start = queue_.front().data();
    size_t size = 0;
    while (!queue_.empty() && queue_.front().data() == start + size) {
      size += queue_.front().size();
      queue_.pop_front();
    }
    writing_ = true;
    lock.Unlock();
    core::Status st = out_.Write(core::ByteView(start, size));
    lock.Lock();
    writing_ = false;
    if (!st && !failed_) failed_ = st.error();
    if (failed_) queue_.clear();
    // Only a writer with nothing left queued waits for the writes: told once the queue is
    // drained, after the lock is let go. Regions queued meanwhile are taken at once.
    if (queue_.empty()) {
      lock.Unlock();
      done_.notify_all();
      lock.Lock();
    }
  }
}

}  // namespace zelk::libp2p::noise
