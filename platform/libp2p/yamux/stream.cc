/*
 * Moves bytes between callers and the session's reader thread: Read drains chunks that AcceptData
 * queued, and Write spends credit that AddSendWindow granted. Both sides share one condition
 * variable under the session's mutex, so each wait loop tests its own conditions again after a
 * wake. Frames go out only after that mutex is let go, because WriteFrame takes it itself. The
 * fin, reset and session-end flags are only ever set, and the order in which Read and Write test
 * them decides which outcome a caller sees.
 */
#include "platform/libp2p/yamux/stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "platform/core/status_macros.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/yamux/config.h"
#include "platform/libp2p/yamux/errors.h"
#include "platform/libp2p/yamux/frame.h"
#include "platform/libp2p/yamux/session.h"

namespace zelk::libp2p::yamux {
namespace {

// Waits on cv until ready() or the deadline; false when the deadline passed first.
template <typename Ready>
bool WaitUntil(std::condition_variable& cv, core::MutexLock& lock, const Deadline& deadline,
               Ready ready) {
  if (!deadline) {
    cv.wait(lock.native(), ready);
    return true;
  }
  return cv.wait_until(lock.native(), *deadline, ready);
}

}  // namespace

YamuxStream::YamuxStream(std::shared_ptr<Session> session, uint32_t id, bool outbound,
                         uint32_t recv_window)
    : session_(std::move(session)),
      id_(id),
      recv_window_(recv_window),
      window_size_(recv_window),
      send_window_(Config::kInitialWindow),
      needs_ack_(!outbound) {}

void YamuxStream::SetReadDeadline(Deadline d) {
  core::MutexLock lock(session_->mu_);
  read_deadline_ = d;
  // A waiting Read compares the stored deadline with the copy it took, so this wake makes it start
  // over with the new one.
  cv_.notify_all();
}

void YamuxStream::SetWriteDeadline(Deadline d) {
  core::MutexLock lock(session_->mu_);
  write_deadline_ = d;
  cv_.notify_all();
}

core::Result<size_t> YamuxStream::Read(std::span<uint8_t> buf) {
  uint32_t update = 0;
  size_t n = 0;
  // Whole chunks taken off the stream, copied to `to` in buf once the session's lock is let
  // go, so that the session's reader is not held up by the copy.
  struct Taken {
    Chunk chunk;
    size_t to = 0;
  };
  // At most four whole chunks per call are copied outside the lock; further ones are copied under
  // it.
  std::array<Taken, 4> taken;
  size_t taken_count = 0;
  {
    core::MutexLock lock(session_->mu_);
    // The deadline is read on each wake, so a new deadline applies to a waiting read.
    for (;;) {
      // A local close wins over everything, but queued data comes before a remote reset, a fin,
      // the session's end or a passed deadline, so bytes already received are still delivered.
      if (read_closed_) return core::Fail(ClosedError());
      if (!chunks_.empty()) break;
      if (reset_) return core::Fail(ResetError());
      if (remote_fin_) return size_t{0};
      if (session_ended_) return core::Fail(ResetError());
      const Deadline deadline = read_deadline_;
      if (deadline && Clock::now() >= *deadline) return core::Fail(DeadlineError());
      WaitUntil(cv_, lock, deadline, [&]() REQUIRES(session_->mu_) {
        return read_closed_ || !chunks_.empty() || reset_ || remote_fin_ || session_ended_ ||
               read_deadline_ != deadline;
      });
    }
    while (n < buf.size() && !chunks_.empty()) {
      Chunk& front = chunks_.front();
      const size_t take = std::min(buf.size() - n, front.Left());
      // With room for 100 bytes and chunks of 60 and 70, the first is taken whole to offset 0; 40
      // bytes of the second are copied here, and its last 30 stay queued.
      if (take == front.Left() && taken_count < taken.size()) {
        taken[taken_count++] = Taken{std::move(front), n};
        chunks_.pop_front();
        n += take;
        continue;
      }
      std::memcpy(buf.data() + n, front.data.get() + front.at, take);
      n += take;
      front.at += take;
      if (front.Left() == 0) {
        session_->pool_.Put(std::move(front));
        chunks_.pop_front();
      }
    }
    // Example: with a window of 262144 and 131072 consumed, the window grows to 524288 if
    // max_window allows, and the update is 131072 + 262144 = 393216. At max_window the update is
    // just the consumed bytes.
    consumed_ += static_cast<uint32_t>(n);
    // Credit goes back once half the window is used; each return grows the window.
    if (!remote_fin_ && !reset_ && consumed_ >= window_size_ / 2) {
      const uint32_t grown = std::min<uint32_t>(window_size_ * 2, session_->config_.max_window);
      update = consumed_ + (grown - window_size_);
      window_size_ = grown;
      // Raised before the update is sent, so data the remote sends on the new credit passes the
      // check in AcceptData.
      recv_window_ += update;
      consumed_ = 0;
    }
  }
  for (size_t i = 0; i < taken_count; ++i) {
    Chunk& c = taken[i].chunk;
    std::memcpy(buf.data() + taken[i].to, c.data.get() + c.at, c.Left());
    session_->pool_.Put(std::move(c));
  }
  if (update > 0) {
    // A failed update ends the session; the bytes read are still the caller's.
    (void)session_->WriteFrame({FrameType::kWindowUpdate, 0, id_, update});
  }
  return n;
}

core::Status YamuxStream::Write(core::ByteView data) {
  size_t done = 0;
  while (done < data.size()) {
    uint32_t n = 0;
    uint16_t flags = 0;
    {
      core::MutexLock lock(session_->mu_);
      for (;;) {
        if (reset_) return core::Fail(ResetError());
        if (local_fin_) return core::Fail(ClosedError());
        if (session_ended_) return core::Fail(SessionShutdownError());
        if (send_window_ > 0) break;
        const Deadline deadline = write_deadline_;
        if (deadline && Clock::now() >= *deadline) return core::Fail(DeadlineError());
        WaitUntil(cv_, lock, deadline, [&]() REQUIRES(session_->mu_) {
          return reset_ || local_fin_ || session_ended_ || send_window_ > 0 ||
                 write_deadline_ != deadline;
        });
      }
      n = static_cast<uint32_t>(std::min<size_t>(
          {data.size() - done, send_window_, session_->config_.max_frame_payload}));
      // Credit is spent under the lock, before the frame is written, so concurrent writers cannot
      // spend the same bytes twice.
      send_window_ -= n;
      if (needs_ack_) {
        flags |= kFlagAck;
        needs_ack_ = false;
      }
    }
    // On failure the caller gets only the error, though earlier frames of the same data may have
    // been sent.
    RETURN_IF_ERROR(
        session_->WriteFrame({FrameType::kData, flags, id_, n}, data.subspan(done, n)));
    done += n;
  }
  return {};
}

core::Status YamuxStream::CloseWrite() {
  {
    core::MutexLock lock(session_->mu_);
    if (reset_) return core::Fail(ResetError());
    if (local_fin_) return {};
    local_fin_ = true;
    cv_.notify_all();
    // The session drops the stream only when both directions have finished; otherwise it must
    // still route incoming frames here.
    if (Done()) session_->Forget(id_);
    if (session_ended_) return {};
  }
  return session_->WriteFrame({FrameType::kWindowUpdate, kFlagFin, id_, 0});
}

void YamuxStream::Reset() {
  {
    core::MutexLock lock(session_->mu_);
    // Once reset, or finished both ways, there is nothing left to abort and no frame is sent.
    if (reset_ || (local_fin_ && remote_fin_)) return;
    reset_ = true;
    chunks_.clear();
    cv_.notify_all();
    session_->Forget(id_);
    if (session_ended_) return;
  }
  (void)session_->WriteFrame({FrameType::kWindowUpdate, kFlagRst, id_, 0});
}

void YamuxStream::Close() {
  (void)CloseWrite();
  // Locked only after CloseWrite, which takes the same mutex.
  core::MutexLock lock(session_->mu_);
  read_closed_ = true;
  chunks_.clear();
  cv_.notify_all();
}

bool YamuxStream::AcceptData(Chunk data) {
  // Checked before the subtraction, which would otherwise wrap around.
  if (data.Left() > recv_window_) return false;
  recv_window_ -= static_cast<uint32_t>(data.Left());
  // Nobody will read these bytes, yet they have used up the remote's credit, so they count as
  // consumed and the buffer goes back to the pool.
  if (read_closed_ || reset_) {
    consumed_ += static_cast<uint32_t>(data.Left());
    session_->pool_.Put(std::move(data));
    return true;
  }
  chunks_.push_back(std::move(data));
  return true;
}

bool YamuxStream::AddSendWindow(uint32_t delta) {
  // Compares against the room left because the sum itself could wrap: at 4294967290, a delta of 5
  // fits and 6 is refused.
  if (delta > std::numeric_limits<uint32_t>::max() - send_window_) return false;
  send_window_ += delta;
  return true;
}

void YamuxStream::Wake() { cv_.notify_all(); }

void YamuxStream::RemoteFin() {
  remote_fin_ = true;
  cv_.notify_all();
}

void YamuxStream::RemoteReset() {
  // Unlike Reset, this leaves the queued chunks in place for Read to hand out before it reports
  // the reset.
  reset_ = true;
  cv_.notify_all();
}

void YamuxStream::SessionEnded() {
  session_ended_ = true;
  cv_.notify_all();
}

}  // namespace zelk::libp2p::yamux
