#include "platform/libp2p/noise/receive_pipeline.h"

#include <pthread.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "platform/libp2p/errors.h"

namespace zelk::libp2p::noise {
namespace {

// The length of the whole frames at the start of bytes[0, size).
size_t WholeFrames(const uint8_t* bytes, size_t size) {
  size_t at = 0;
  while (size - at >= 2) {
    const size_t frame = 2 + ((size_t{bytes[at]} << 8) | bytes[at + 1]);
    if (size - at < frame) break;
    at += frame;
  }
  return at;
}

// The frames of bytes[0, size), counted as seen by `opener` without opening them (a state
// out of nonces fails at the next frame it opens).
void SkipFrames(CipherState& opener, const uint8_t* bytes, size_t size) {
  for (size_t at = 0; at < size; at += 2 + ((size_t{bytes[at]} << 8) | bytes[at + 1])) {
    (void)opener.Skip();
  }
}

// Opens the frames of bytes[0, size) in place with `opener`'s next nonces; the length of the
// frames opened. It stops before a frame shorter than its tag (the consumer refuses it) and at
// one that fails to authenticate (`failure`; its bytes are wiped).
size_t OpenFrames(CipherState& opener, uint8_t* bytes, size_t size,
                  std::optional<core::Error>& failure) {
  size_t at = 0;
  while (at < size) {
    const size_t length = (size_t{bytes[at]} << 8) | bytes[at + 1];
    if (length < kTagSize) break;
    uint8_t* text = bytes + at + 2;
    if (auto st = opener.DecryptTo(text, length - kTagSize, text + length - kTagSize, text); !st) {
      failure = st.error();
      break;
    }
    at += 2 + length;
  }
  return at;
}

}  // namespace

bool ReceivePipeline::Start(core::ByteView partial, CipherState opener) {
  core::MutexLock lock(mu_);
  if (stopped_ || running_) return false;
  // A thread that ended idle has nothing left to do: it is joined at once.
  if (thread_.joinable()) thread_.join();
  if (blocks_.empty()) {
    blocks_.resize(kBlocks);
    free_.clear();
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks_[i].bytes = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
      free_.push_back(i);
    }
  }
  try {
    thread_ = std::thread([this, carry = std::vector<uint8_t>(partial.begin(), partial.end()),
                           opener = std::move(opener)]() mutable {
      Run(std::move(carry), std::move(opener));
    });
  } catch (const std::system_error&) {
    blocks_.clear();
    free_.clear();
    return false;
  }
  running_ = true;
  return true;
}

core::Result<std::optional<ReceivePipeline::Frames>> ReceivePipeline::Take() {
  core::MutexLock lock(mu_);
  if (taken_) {
    const size_t block = taken_->block;
    taken_.reset();
    // A thread that ran out of blocks waits until half of them are free again, so that it
    // reads several in a row and is woken once for them (woken after the lock is let go, so
    // that it does not wake only to wait for it).
    if (Release(block) && free_.size() == kRoomAgain) {
      lock.Unlock();
      room_.notify_one();
      lock.Lock();
    }
  }
  for (;;) {
    if (stopped_) return core::Fail(ClosedError());
    if (!queue_.empty()) {
      taken_ = queue_.front();
      queue_.pop_front();
      return std::optional(
          Frames{core::ByteView(blocks_[taken_->block].bytes.get() + taken_->begin, taken_->size),
                 taken_->opened});
    }
    if (end_) {
      if (!*end_) return std::optional<Frames>();
      return core::Fail(**end_);
    }
    if (!running_) {
      // Ended idle and drained: the blocks go until the next bulk transfer.
      blocks_.clear();
      free_.clear();
      return std::optional(Frames{});
    }
    const Deadline deadline = consumer_deadline_;
    if (deadline && Clock::now() >= *deadline) return core::Fail(DeadlineError());
    auto ready = [&]() REQUIRES(mu_) {
      return stopped_ || !queue_.empty() || end_ || !running_ || consumer_deadline_ != deadline;
    };
    if (deadline) {
      ready_.wait_until(lock.native(), *deadline, ready);
    } else {
      ready_.wait(lock.native(), ready);
    }
  }
}

bool ReceivePipeline::Ready() const {
  core::MutexLock lock(mu_);
  return !queue_.empty();
}

bool ReceivePipeline::SetConsumerDeadline(Deadline deadline) {
  core::MutexLock lock(mu_);
  consumer_deadline_ = deadline;
  ready_.notify_all();
  return running_;
}

bool ReceivePipeline::Release(size_t block) {
  Held& held = blocks_[block];
  if (held.pieces > 0) --held.pieces;
  if (held.pieces > 0 || held.filling) return false;
  free_.push_back(block);
  return true;
}

void ReceivePipeline::Stop() {
  std::thread thread;
  {
    core::MutexLock lock(mu_);
    stopped_ = true;
    thread = std::move(thread_);
    ready_.notify_all();
    room_.notify_all();
  }
  if (thread.joinable()) thread.join();
}

void ReceivePipeline::Run(std::vector<uint8_t> carry, CipherState opener) {
  ::pthread_setname_np(::pthread_self(), "noise-read");
  core::MutexLock lock(mu_);
  // The block being filled (none yet), its bytes up to `filled`, of which those from `begin`
  // on are the part of the next frame read so far.
  std::optional<size_t> current;
  size_t begin = 0, filled = 0;
  // Bytes of frames read whole, and of them opened here (at most about kOpenShare of them).
  size_t read_whole = 0, opened_here = 0;
  // The thread leaves its block; it is free once the consumer has taken its last piece.
  auto leave = [&]() REQUIRES(mu_) {
    if (!current) return;
    blocks_[*current].filling = false;
    if (blocks_[*current].pieces == 0) free_.push_back(*current);
    current.reset();
  };
  // How the thread ends: idle (nullopt), or at the connection's end or an error.
  auto finish = [&](std::optional<std::optional<core::Error>> end) REQUIRES(mu_) {
    leave();
    if (end) end_ = std::move(*end);
    running_ = false;
    // The consumer reads by itself from here on, with its own deadline.
    if (!end_) in_.SetReadDeadline(consumer_deadline_);
    ready_.notify_all();
  };
  for (;;) {
    // A new block once the next frame may not end in this one (its length read, or room for
    // less than a largest one): the part of it read so far moves to the new block's start (at
    // the start, the bytes the thread began with). Frames read whole stay where they were read.
    bool full = !current;
    if (current) {
      const uint8_t* at = blocks_[*current].bytes.get() + begin;
      full = filled - begin >= 2 ? begin + 2 + ((size_t{at[0]} << 8) | at[1]) > kBlockSize
                                 : kBlockSize - begin < kLargestFrame;
    }
    if (full) {
      if (free_.empty()) {
        room_.wait(lock.native(),
                   [&]() REQUIRES(mu_) { return stopped_ || free_.size() >= kRoomAgain; });
      }
      if (stopped_) return finish(std::optional(std::optional(ClosedError())));
      const size_t block = free_.back();
      free_.pop_back();
      blocks_[block].filling = true;
      uint8_t* to = blocks_[block].bytes.get();
      if (!current) {
        // An empty carry has no storage: memcpy from its null pointer is undefined even for 0.
        if (!carry.empty()) std::memcpy(to, carry.data(), carry.size());
        filled = carry.size();
      } else {
        filled -= begin;
        if (filled > 0) std::memcpy(to, blocks_[*current].bytes.get() + begin, filled);
        leave();
      }
      current = block;
      begin = 0;
    }
    uint8_t* bytes = blocks_[*current].bytes.get();
    // Only a wait at a frame boundary ends the thread idle; inside a frame the rest is waited
    // for as long as the connection lasts.
    const bool boundary = filled == begin;
    lock.Unlock();
    in_.SetReadDeadline(boundary ? After(kIdleEnd) : Deadline());
    auto n = in_.Read(std::span<uint8_t>(bytes + filled, kBlockSize - filled));
    lock.Lock();
    if (!n || *n == 0) {
      if (!n && boundary && !stopped_ && n.error().Is(kDeadlineExceeded)) {
        return finish(std::nullopt);
      }
      if (stopped_) return finish(std::optional(std::optional(ClosedError())));
      if (!n) return finish(std::optional(std::optional(n.error())));
      // The end between frames is a clean end of stream.
      if (boundary) return finish(std::optional(std::optional<core::Error>()));
      return finish(std::optional(std::optional(UnexpectedEofError())));
    }
    filled += *n;
    const size_t whole = WholeFrames(bytes + begin, filled - begin);
    if (whole == 0) continue;
    size_t opened = 0;
    const bool open_here =
        opener.HasKey() && queue_.size() >= kOpenBehind &&
        opened_here * kOpenShare.of <= read_whole * kOpenShare.bytes;
    read_whole += whole;
    if (open_here) {
      // The consumer is still busy with earlier pieces: this one is opened here meanwhile.
      lock.Unlock();
      std::optional<core::Error> failure;
      opened = OpenFrames(opener, bytes + begin, whole, failure);
      if (failure) in_.Close();
      lock.Lock();
      if (failure) {
        if (opened > 0) {
          queue_.push_back(Piece{*current, begin, opened, opened});
          ++blocks_[*current].pieces;
        }
        return finish(std::optional(std::optional(std::move(*failure))));
      }
      // A frame shorter than its tag: the consumer refuses it, and nothing after it is
      // opened here.
      if (opened < whole) opener = CipherState();
    } else {
      SkipFrames(opener, bytes + begin, whole);
    }
    opened_here += opened;
    queue_.push_back(Piece{*current, begin, whole, opened});
    ++blocks_[*current].pieces;
    begin += whole;
    lock.Unlock();
    ready_.notify_one();
    lock.Lock();
  }
}

}  // namespace zelk::libp2p::noise
