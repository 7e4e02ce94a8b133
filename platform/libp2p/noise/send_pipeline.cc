#include "platform/libp2p/noise/send_pipeline.h"

#include <system_error>
#include <utility>

#include "platform/libp2p/errors.h"

namespace zelk::libp2p::noise {

uint64_t SendPipeline::Hand(core::ByteView region) {
  core::MutexLock lock(mu_);
  const uint64_t ticket = ++handed_;
  if (stopped_ && !failed_) failed_ = ClosedError();
  if (failed_) {
    written_ = handed_;  // dropped
    return ticket;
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
    written_ = ticket;
    if (!st && !failed_) {
      FailWith(st.error());
      lock.Unlock();
      out_.Close();
      lock.Lock();
    }
    return ticket;
  }
  queue_.push_back(region);
  // Woken after the lock is let go, so that the thread does not wake only to wait for it.
  lock.Unlock();
  work_.notify_one();
  return ticket;
}

core::Status SendPipeline::WaitWritten(uint64_t ticket) {
  core::MutexLock lock(mu_);
  if (written_ < ticket && !failed_) {
    ++waiters_;
    done_.wait(lock.native(), [&]() REQUIRES(mu_) { return written_ >= ticket || failed_; });
    --waiters_;
  }
  if (failed_) return core::Fail(*failed_);
  return {};
}

core::Status SendPipeline::Failure() const {
  core::MutexLock lock(mu_);
  if (failed_) return core::Fail(*failed_);
  return {};
}

bool SendPipeline::Idle() const {
  core::MutexLock lock(mu_);
  return written_ == handed_;
}

void SendPipeline::Drain(std::chrono::milliseconds limit) {
  core::MutexLock lock(mu_);
  ++waiters_;
  // A region on a slow link may take long to go out; only the whole wait is bounded, for a
  // remote that does not read at all.
  (void)done_.wait_until(lock.native(), std::chrono::steady_clock::now() + limit,
                         [&]() REQUIRES(mu_) { return written_ >= handed_ || failed_; });
  --waiters_;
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
  core::MutexLock lock(mu_);
  if (written_ < handed_) FailWith(ClosedError());
  done_.notify_all();
}

void SendPipeline::FailWith(core::Error error) {
  if (!failed_) failed_ = std::move(error);
  written_ = handed_;
  queue_.clear();
}

void SendPipeline::Run() {
  core::MutexLock lock(mu_);
  for (;;) {
    if (!work_.wait_for(lock.native(), kIdleEnd,
                        [&]() REQUIRES(mu_) { return stopped_ || !queue_.empty(); })) {
      running_ = false;  // the next region starts a new thread
      return;
    }
    if (stopped_) {
      if (!queue_.empty()) FailWith(ClosedError());
      done_.notify_all();
      return;
    }
    // Regions that follow each other in memory are written together.
    const uint8_t* start = queue_.front().data();
    size_t size = 0, count = 0;
    while (!queue_.empty() && queue_.front().data() == start + size) {
      size += queue_.front().size();
      queue_.pop_front();
      ++count;
    }
    lock.Unlock();
    core::Status st = out_.Write(core::ByteView(start, size));
    lock.Lock();
    if (!failed_) written_ += count;
    if (!st && !failed_) {
      FailWith(st.error());
      // The connection is broken: its reader ends too, and so does the session above it.
      lock.Unlock();
      out_.Close();
      lock.Lock();
    }
    // Only a writer waiting for its buffer, or a closing connection, is told.
    if (waiters_ > 0) {
      lock.Unlock();
      done_.notify_all();
      lock.Lock();
    }
  }
}

}  // namespace zelk::libp2p::noise
