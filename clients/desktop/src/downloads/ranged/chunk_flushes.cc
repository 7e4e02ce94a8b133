#include "clients/desktop/src/downloads/ranged/chunk_flushes.h"

#include <utility>

namespace zelk::desktop::downloads {

ChunkFlushes::ChunkFlushes(FlushAndRecord flush_and_record)
    : flush_and_record_(std::move(flush_and_record)), thread_([this] { Work(); }) {}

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
  {
    core::MutexLock lock(mu_);
    waiting_.push_back(std::move(chunk));
  }
  cv_.notify_all();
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
    lock.Unlock();
    flush_and_record_(std::move(batch));
    lock.Lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace zelk::desktop::downloads
