#include "platform/libp2p/noise/send_pipeline.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/libp2p/errors.h"

namespace zelk::libp2p::noise {

namespace {

// Seals the frames `to_seal` of a region handed unsealed, in place (the writer has used up
// their nonces: none is out of range).
void SealFrames(CipherState& sealer, uint8_t* bytes, size_t size, uint64_t nonce,
                SendPipeline::FrameSet to_seal) {
  size_t at = 0;
  for (uint64_t i = 0; at < size && i < 32 && (to_seal >> i) != 0; ++i) {
    const size_t length = (size_t{bytes[at]} << 8) | bytes[at + 1];
    if ((to_seal >> i) & 1) {
      const size_t text = length - kTagSize;
      sealer.SetNonce(nonce + i);
      (void)sealer.EncryptInPlace(bytes + at + 2, text, bytes + at + 2 + text);
    }
    at += 2 + length;
  }
}

}  // namespace

void SendPipeline::SetSealer(CipherState sealer) {
  core::MutexLock lock(mu_);
  sealer_ = std::move(sealer);
}

bool SendPipeline::Waiting() const {
  core::MutexLock lock(mu_);
  return running_ && !writing_ && queue_.empty() && !failed_;
}

uint64_t SendPipeline::Hand(core::ByteView region) { return Queue(Region{region}); }

uint64_t SendPipeline::HandToSeal(std::span<uint8_t> region, uint64_t nonce, FrameSet to_seal) {
  if (to_seal == 0) return Hand(region);
  return Queue(Region{region, region.data(), nonce, to_seal});
}

uint64_t SendPipeline::Queue(Region region) {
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
    if (region.unsealed) {
      SealFrames(sealer_, region.unsealed, region.bytes.size(), region.nonce, region.to_seal);
    }
    lock.Unlock();
    core::Status st = out_.Write(region.bytes);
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
  while (written_ < ticket && !failed_) {
    wake_at_ = std::min(wake_at_, ticket);
    ++waiters_;
    done_.wait(lock.native());
    --waiters_;
  }
  if (failed_) return core::Fail(*failed_);
  return {};
}

uint64_t SendPipeline::WrittenTickets() const {
  core::MutexLock lock(mu_);
  return written_;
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
  // A region on a slow link may take long to go out; only the whole wait is bounded, for a
  // remote that does not read at all.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (written_ < handed_ && !failed_) {
    wake_at_ = std::min(wake_at_, handed_);
    ++waiters_;
    const auto woke = done_.wait_until(lock.native(), until);
    --waiters_;
    if (woke == std::cv_status::timeout) return;
  }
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
  ::pthread_setname_np(::pthread_self(), "noise-send");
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
    const uint8_t* start = queue_.front().bytes.data();
    size_t size = 0, count = 0;
    std::vector<Region> to_seal;
    while (!queue_.empty() && queue_.front().bytes.data() == start + size) {
      if (queue_.front().unsealed) to_seal.push_back(queue_.front());
      size += queue_.front().bytes.size();
      queue_.pop_front();
      ++count;
    }
    writing_ = true;
    lock.Unlock();
    for (const Region& r : to_seal) {
      SealFrames(sealer_, r.unsealed, r.bytes.size(), r.nonce, r.to_seal);
    }
    core::Status st = out_.Write(core::ByteView(start, size));
    lock.Lock();
    writing_ = false;
    if (!failed_) written_ += count;
    if (!st && !failed_) {
      FailWith(st.error());
      // The connection is broken: its reader ends too, and so does the session above it.
      lock.Unlock();
      out_.Close();
      lock.Lock();
    }
    // Only a writer waiting for its buffer, or a closing connection, is told, once what it
    // waits for is written.
    if (waiters_ > 0 && (written_ >= wake_at_ || failed_)) {
      wake_at_ = UINT64_MAX;
      lock.Unlock();
      done_.notify_all();
      lock.Lock();
    }
  }
}

}  // namespace zelk::libp2p::noise
