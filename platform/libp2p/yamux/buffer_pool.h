// Receive buffers of a session, reused: a large data frame is read straight into one and the
// stream gives it back once read, so a busy stream neither zero-fills nor maps fresh pages for
// every frame. A small payload gets a buffer of its own size instead, so that a peer sending
// many small frames makes a stream hold about the bytes it was granted, not a large buffer for
// each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/mutex.h"

namespace zelk::libp2p::yamux {

struct Chunk {
  std::unique_ptr<uint8_t[]> data;  // not initialised: every byte used is read into first
  size_t size = 0;                  // bytes filled
  size_t capacity = 0;
  size_t at = 0;                    // the first byte not yet consumed
  size_t Left() const { return size - at; }
};

class BufferPool {
 public:
  // Kept buffers: room for a whole frame of the default largest payload (256 KiB) after the
  // first secure-channel frame (64 KiB) of the session's read-ahead, which starts with the
  // frame's header. Requests from kMinPooled up to this size get one of them.
  static constexpr size_t kBufferSize = 320 * 1024;
  static constexpr size_t kMinPooled = 64 * 1024;
  static constexpr size_t kMaxKept = 32;

  Chunk Get(size_t size) {
    if (size < kMinPooled) {
      return Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size, size, 0};
    }
    if (size <= kBufferSize) {
      core::MutexLock lock(mu_);
      if (!free_.empty()) {
        Chunk c = std::move(free_.back());
        free_.pop_back();
        c.size = size;
        c.at = 0;
        return c;
      }
    }
    const size_t cap = std::max(size, kBufferSize);
    return Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[cap]), size, cap, 0};
  }
  void Put(Chunk c) {
    if (c.capacity != kBufferSize) return;
    core::MutexLock lock(mu_);
    if (free_.size() < kMaxKept) free_.push_back(std::move(c));
  }

 private:
  core::Mutex mu_;
  std::vector<Chunk> free_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::yamux
