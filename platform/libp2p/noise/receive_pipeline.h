// The reading half of a secured connection during a bulk transfer, on a thread of its own: the
// thread reads the connection into a few large blocks while the connection's reader decrypts
// the frames of the blocks read before, so that the system call and the decryption overlap
// instead of taking turns. The frames read whole are handed over after each read, in the order
// they arrived, as a piece of the block they were read into, while the thread reads on into
// the rest of the block; a block is given back once the consumer has taken its last piece. Only
// a frame that may not end in its block moves, once, to the start of the next one.
//
// The connection reads by itself until it has read kStartAfter bytes of frames; then it starts
// the thread with what it holds of the next frame. The thread ends after kIdleEnd without a
// byte at a frame boundary (the connection reads by itself again, and its blocks are freed), at
// the connection's end (a clean end, or one inside a frame), at a read error, or at Stop.
// Memory stays at kBlocks blocks however the remote sends. A thread that has filled every block
// waits until half of them are given back before it reads again, so that it and the consumer
// do not wake each other for every block.
//
// Given the receiving direction's cipher, the thread also opens a piece's frames itself, in
// place, when the consumer still has kOpenBehind earlier pieces waiting: the consumer is then
// the slower of the two, and the block's bytes are still in the cache of the processor that
// read them (with one piece waiting, the thread opened more than it read and became the
// slower itself). It opens at most about two bytes in five (kOpenShare), a piece at a time:
// its reads cost about half of what the opening costs, and the consumer copies each frame
// opened here, so that with a third the consumer stayed the busier of the two, while a
// consumer held up by a busy machine otherwise left it most of the opening, so that it became
// the busiest thread. A
// frame that fails to authenticate there ends the thread with that error after the frames
// before it, and closes the connection.
//
// One consumer at a time (the connection's read lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/byte_stream.h"
#include "platform/libp2p/deadline.h"
#include "platform/libp2p/noise/cipher_state.h"

namespace zelk::libp2p::noise {

class ReceivePipeline {
 public:
  static constexpr std::chrono::seconds kIdleEnd{2};
  // Bytes of frames a connection reads by itself before the thread starts.
  static constexpr size_t kStartAfter = size_t{1} << 20;
  // A largest frame with its length prefix.
  static constexpr size_t kLargestFrame = 65535 + 2;
  // Four largest frames a block, so that one read brings several.
  static constexpr size_t kBlockSize = 4 * kLargestFrame;
  static constexpr size_t kBlocks = 8;
  // Free blocks a thread that ran out waits for before it reads again.
  static constexpr size_t kRoomAgain = kBlocks / 2;
  // Pieces waiting for the consumer from which on the thread opens the next one itself.
  static constexpr size_t kOpenBehind = 2;
  // The thread opens at most about kOpenShare.bytes of every kOpenShare.of bytes it reads.
  struct Share {
    size_t bytes, of;
  };
  static constexpr Share kOpenShare{2, 5};

  explicit ReceivePipeline(ByteStream& in) : in_(in) {}
  ~ReceivePipeline() { Stop(); }
  ReceivePipeline(const ReceivePipeline&) = delete;
  ReceivePipeline& operator=(const ReceivePipeline&) = delete;

  // Starts the thread; `partial`: the bytes of the next frame read so far; `opener`: the
  // receiving direction's state at the next frame's nonce (Clone), or one without a key (the
  // thread then opens nothing). From then on the consumer takes its frames here until Take
  // answers with an empty piece, and tells its own state of each frame the thread opened
  // (Skip). False when no thread can start (the consumer goes on reading by itself) or after
  // Stop.
  bool Start(core::ByteView partial, CipherState opener) EXCLUDES(mu_);
  // Whole frames read, in the order they came. `opened`: the length of the frames at the start
  // of `frames` that the thread has opened, each frame's plaintext where its ciphertext was
  // (its length prefix and its tag's bytes stay as they came).
  struct Frames {
    core::ByteView frames;
    size_t opened = 0;
  };
  // The next piece of whole frames, waiting until the consumer's deadline (a new deadline
  // applies to a waiting Take); nullopt at a clean end, an empty piece once the thread has
  // ended idle and every piece was taken (the consumer reads by itself again). The piece stays
  // valid until the next Take. An end or error, once reached, stays the answer. Errors: the
  // read's error, kUnexpectedEof (the end inside a frame), a frame's failed authentication,
  // kDeadlineExceeded, kClosed after Stop.
  core::Result<std::optional<Frames>> Take() EXCLUDES(mu_);
  // A piece waits to be taken: Take returns it at once.
  bool Ready() const EXCLUDES(mu_);
  // The deadline of the consumer's reads (kept from one thread to the next), which the
  // thread's own reads do not use; true while
  // the thread runs (the caller then leaves the connection's deadline alone: the thread puts
  // this one back on it when it ends idle).
  bool SetConsumerDeadline(Deadline deadline) EXCLUDES(mu_);
  // Ends the thread and wakes a waiting Take. Call it after closing `in`, so that a read
  // blocked on it ends. Idempotent.
  void Stop() EXCLUDES(mu_);

 private:
  // A block of blocks_: the thread fills it, and hands over its whole frames as they come.
  struct Held {
    std::unique_ptr<uint8_t[]> bytes;
    size_t pieces = 0;     // handed over and not yet given back
    bool filling = false;  // the thread still reads into it
  };
  // Whole frames of a block, handed over.
  struct Piece {
    size_t block = 0;
    size_t begin = 0;
    size_t size = 0;
    size_t opened = 0;  // of them, opened here (Frames::opened)
  };
  void Run(std::vector<uint8_t> carry, CipherState opener) EXCLUDES(mu_);
  // A piece of `block` given back; true when the block is free again.
  bool Release(size_t block) REQUIRES(mu_);

  ByteStream& in_;
  mutable core::Mutex mu_;
  std::condition_variable ready_;             // a piece handed over, the thread ended, or Stop
  std::condition_variable room_;              // a block free again, or Stop
  std::vector<Held> blocks_ GUARDED_BY(mu_);  // kBlocks while a thread runs or pieces wait
  std::vector<size_t> free_ GUARDED_BY(mu_);  // of blocks_
  std::deque<Piece> queue_ GUARDED_BY(mu_);
  std::optional<Piece> taken_ GUARDED_BY(mu_);  // the consumer's piece
  bool running_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  // How the thread ended, when it ended other than idle: nullopt inside for a clean end.
  std::optional<std::optional<core::Error>> end_ GUARDED_BY(mu_);
  Deadline consumer_deadline_ GUARDED_BY(mu_);
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::noise
