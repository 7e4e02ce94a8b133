// Receive buffers of a session, reused: a data frame is read straight into one and the stream
// gives it back once read, so a busy stream neither zero-fills nor maps fresh pages for every
// frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zelk::libp2p::yamux {

struct Chunk {
  std::unique_ptr<uint8_t[]> data;  // not initialised: every byte used is read into first
  size_t size = 0;
  size_t capacity = 0;
};

class BufferPool {
 public:
  // Buffers of at least this size are kept; smaller requests get a buffer of this size too.
  static constexpr size_t kBufferSize = 256 * 1024;
  static constexpr size_t kMaxKept = 32;

  Chunk Get(size_t size) {
    if (size <= kBufferSize) {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        Chunk c = std::move(free_.back());
        free_.pop_back();
        c.size = size;
        return c;
      }
    }
    const size_t cap = std::max(size, kBufferSize);
    return Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[cap]), size, cap};
  }
  void Put(Chunk c) {
    if (c.capacity != kBufferSize) return;
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxKept) free_.push_back(std::move(c));
  }

 private:
  std::mutex mu_;
  std::vector<Chunk> free_;  // GUARDED_BY(mu_)
};

}  // namespace zelk::libp2p::yamux
