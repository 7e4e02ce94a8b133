// The writing half of a secured connection's batch of frames, on a thread of its own: the
// writer seals a frame, hands its bytes over and seals the next while the last is being
// written, so that sealing and the system call overlap instead of taking turns. Regions handed
// over are written in order; adjacent ones still waiting go out in one write.
//
// One writer at a time (the connection's write lock). The thread starts with a region and ends
// after kIdleEnd without one, or at Stop; where no thread can start, Hand writes each region
// itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/byte_stream.h"

namespace zelk::libp2p::noise {

class SendPipeline {
 public:
  // An idle connection keeps no thread for long.
  static constexpr std::chrono::seconds kIdleEnd{2};

  explicit SendPipeline(ByteStream& out) : out_(out) {}
  ~SendPipeline() { Stop(); }
  SendPipeline(const SendPipeline&) = delete;
  SendPipeline& operator=(const SendPipeline&) = delete;

  // Queues `region` after the regions handed before it. Its bytes must stay as they are until
  // Finish returns.
  void Hand(core::ByteView region) EXCLUDES(mu_);
  // Waits until every region handed has been written. The first write error, if any, is the
  // answer from then on (regions queued behind it are dropped): the connection is broken.
  [[nodiscard]] core::Status Finish() EXCLUDES(mu_);
  // Ends the thread; a region still queued fails with kClosed, and so do later ones. Call it
  // after closing `out`, so that a write blocked on it ends. Idempotent.
  void Stop() EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  ByteStream& out_;
  core::Mutex mu_;
  std::condition_variable work_;  // a region queued, or Stop
  std::condition_variable done_;  // a write ended
  std::deque<core::ByteView> queue_ GUARDED_BY(mu_);
  bool writing_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;  // thread_ runs Run and has not ended
  bool inline_ GUARDED_BY(mu_) = false;   // no thread could start; Hand writes itself
  std::optional<core::Error> failed_ GUARDED_BY(mu_);
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::noise
