// The writing half of a secured connection, on a thread of its own: the writer seals a batch
// of frames, hands its bytes over and goes on (sealing the next batch, or returning to its
// caller) while the batch is being written, so that sealing and the system call overlap
// instead of taking turns. Regions handed over are written in order; adjacent ones still
// waiting go out in one write. Each region handed gets a ticket, counted from 1, so the writer
// can wait until a region's bytes are written before it fills them again.
//
// A write error ends the pipeline: regions still queued are dropped, the stream is closed (so
// its reader ends too) and the error is the answer of every later call.
//
// Given the sending direction's cipher, the thread also seals the frames of a region handed
// to it unsealed (HandToSeal) before writing it: all of them, or those the writer marked. A
// writer that finds the thread waiting for work hands it a whole batch's plaintext to seal,
// and leaves it a share of the frames of the other batches, so that the two share the
// sealing (the thread's own writes cost less than the sealing they wait for).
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
#include <span>
#include <thread>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/byte_stream.h"
#include "platform/libp2p/noise/cipher_state.h"

namespace zelk::libp2p::noise {

class SendPipeline {
 public:
  // An idle connection keeps no thread for long.
  static constexpr std::chrono::seconds kIdleEnd{2};
  // How long Drain waits in all for the regions handed to go out before it gives up on the
  // remote: enough for a connection's two batches in flight on a link of 3 Mbit/s.
  static constexpr std::chrono::milliseconds kDrainLimit{2000};

  explicit SendPipeline(ByteStream& out) : out_(out) {}
  ~SendPipeline() { Stop(); }
  SendPipeline(const SendPipeline&) = delete;
  SendPipeline& operator=(const SendPipeline&) = delete;

  // Queues `region` after the regions handed before it; its ticket. Its bytes must stay as
  // they are until WaitWritten(ticket) returns.
  uint64_t Hand(core::ByteView region) EXCLUDES(mu_);
  // The sending direction's cipher (a Clone; its nonce is set for each region), before the
  // first HandToSeal.
  void SetSealer(CipherState sealer) EXCLUDES(mu_);
  // Frames of a region whose sealing is left to the thread: bit i for the region's i-th frame.
  using FrameSet = uint32_t;
  static constexpr FrameSet kEveryFrame = ~FrameSet{0};
  // As Hand, for a region of frames of which `to_seal` are still to be sealed in place: such a
  // frame's length prefix written, its plaintext after it and room for its tag (the others are
  // sealed already); the region's first frame's nonce `nonce`, the next ones' following it.
  // Only a region's first 32 frames can be left unsealed.
  uint64_t HandToSeal(std::span<uint8_t> region, uint64_t nonce, FrameSet to_seal = kEveryFrame)
      EXCLUDES(mu_);
  // The thread runs and waits for a region: one handed now is taken at once.
  bool Waiting() const EXCLUDES(mu_);
  // Waits until the region of `ticket` and every one before it are written. The first write
  // error, if any, is the answer from then on: the connection is broken. The thread wakes a
  // waiter only once what it waits for is written, not at every region before it.
  [[nodiscard]] core::Status WaitWritten(uint64_t ticket) EXCLUDES(mu_);
  // The tickets written (or dropped) so far: every one up to this.
  uint64_t WrittenTickets() const EXCLUDES(mu_);
  // The first write error so far (or kClosed after Stop), without waiting.
  [[nodiscard]] core::Status Failure() const EXCLUDES(mu_);
  // Every region handed has been written (or dropped after an error): the stream may be
  // written directly.
  bool Idle() const EXCLUDES(mu_);
  // Waits until the regions handed are written, the pipeline fails or `limit` has passed,
  // however long each region takes: what a closing connection lets its last writes do.
  void Drain(std::chrono::milliseconds limit = kDrainLimit) EXCLUDES(mu_);
  // Ends the thread; a region still queued fails with kClosed, and so do later ones. Call it
  // after closing `out`, so that a write blocked on it ends. Idempotent.
  void Stop() EXCLUDES(mu_);

 private:
  struct Region {
    core::ByteView bytes;
    uint8_t* unsealed = nullptr;  // bytes' data, while its frames are still to be sealed
    uint64_t nonce = 0;           // then its first frame's nonce
    FrameSet to_seal = 0;         // and which of its frames are
  };
  uint64_t Queue(Region region) EXCLUDES(mu_);
  void Run() EXCLUDES(mu_);
  // Records the first error; regions still queued are dropped.
  void FailWith(core::Error error) REQUIRES(mu_);

  ByteStream& out_;
  mutable core::Mutex mu_;
  std::condition_variable work_;  // a region queued, or Stop
  std::condition_variable done_;  // regions written, an error, or Stop
  std::deque<Region> queue_ GUARDED_BY(mu_);
  bool writing_ GUARDED_BY(mu_) = false;  // the thread seals or writes a region
  // Given before the first region to seal; used by the thread alone while it runs (by Hand
  // when there is none).
  CipherState sealer_;
  uint64_t handed_ GUARDED_BY(mu_) = 0;   // tickets given
  uint64_t written_ GUARDED_BY(mu_) = 0;  // regions written (or dropped), in order
  int waiters_ GUARDED_BY(mu_) = 0;       // threads waiting on done_
  // The earliest ticket a waiter on done_ waits for (the largest value: none).
  uint64_t wake_at_ GUARDED_BY(mu_) = UINT64_MAX;
  bool stopped_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;  // thread_ runs Run and has not ended
  bool inline_ GUARDED_BY(mu_) = false;   // no thread could start; Hand writes itself
  std::optional<core::Error> failed_ GUARDED_BY(mu_);
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::noise
