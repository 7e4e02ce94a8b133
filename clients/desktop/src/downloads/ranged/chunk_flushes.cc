#include "clients/desktop/src/downloads/ranged/chunk_flushes.h"

#include <algorithm>
#include <utility>

namespace zelk::desktop::downloads {

ChunkFlushes::ChunkFlushes(FlushAndRecord flush_and_record, size_t max_waiting)
    : flush_and_record_(std::move(flush_and_record)),
      max_waiting_(std::max<size_t>(1, max_waiting)),
      thread_([this] { Work(); }) {}

ChunkFlushes::~ChunkFlushes() {
  Drain();
  {
    core::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ChunkFlushes::Written(WrittenChunk chunk) {
  core::MutexLock lock(mu_);
  waiting_.push_back(std::move(chunk));
  cv_.notify_all();
  // The flushing thread takes every waiting chunk at once when its flush ends.
  cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return waiting_.size() < max_waiting_; });
}

void ChunkFlushes::Drain() {
  core::MutexLock lock(mu_);
  cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return waiting_.empty() && !busy_; });
}

void ChunkFlushes::Work() {
  core::MutexLock lock(mu_);
  while (true) {
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return stop_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopped, and nothing is left to record
    // Every chunk taken here was written in full before the flush below begins.
    std::vector<WrittenChunk> batch = std::exchange(waiting_, {});
    busy_ = true;
    cv_.notify_all();  // range threads held by a full queue go on
    lock.Unlock();
    flush_and_record_(std::move(batch));
    lock.Lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace zelk::desktop::downloads
