// The chunks a ranged download's range threads have written into the part file and not yet
// recorded. One thread of its own flushes the part file and then records every chunk written
// before that flush, so a chunk is named in the session file only once its bytes are on the
// disk, while the range threads go on fetching the next chunks instead of waiting for the disk:
// the network and the disk work side by side, and the chunks written during one flush share
// the next flush and the next save of the session file. A disk slower than the network holds the
// range threads once `max_waiting` chunks wait behind a flush, so the bytes not yet on the disk
// (what a power loss takes, and what a pause or cancel waits for) stay a few chunks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/mutex.h"

namespace zelk::desktop::downloads {

// One chunk written in full at its offset, and where its bytes came from.
struct WrittenChunk {
  uint64_t index = 0;
  bool from_gateway = true;
  std::string url;
};

class ChunkFlushes {
 public:
  // Flushes the part file, then records `chunks` (every one written before the flush began);
  // runs on the flushing thread, one call at a time.
  using FlushAndRecord = std::function<void(std::vector<WrittenChunk> chunks)>;

  ChunkFlushes(FlushAndRecord flush_and_record, size_t max_waiting);
  ChunkFlushes(const ChunkFlushes&) = delete;
  ChunkFlushes& operator=(const ChunkFlushes&) = delete;
  // Drain, then ends the thread.
  ~ChunkFlushes();

  // `chunk` has been written in full; it is flushed and recorded with the next batch. Returns
  // once fewer than `max_waiting` chunks wait for a flush.
  void Written(WrittenChunk chunk) EXCLUDES(mu_);
  // Returns once every chunk handed in so far has been through a flush and its record.
  void Drain() EXCLUDES(mu_);

 private:
  void Work() EXCLUDES(mu_);

  const FlushAndRecord flush_and_record_;
  const size_t max_waiting_;
  core::Mutex mu_;
  std::condition_variable cv_;
  std::vector<WrittenChunk> waiting_ GUARDED_BY(mu_);
  bool busy_ GUARDED_BY(mu_) = false;  // a batch is being flushed and recorded
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace zelk::desktop::downloads
