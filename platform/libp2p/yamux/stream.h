// One yamux stream. Its state lives under the session's mutex; the session's reader thread
// fills its receive buffer and send window, callers drain and spend them.
//
// Windows: each side may send as many bytes as the other granted, starting from 256 KiB (and
// for what the opener receives, what its SYN adds: Config::open_window). After the reader has
// consumed half of its current window, a window update returns the consumed credit, and each
// update doubles the window up to Config::max_window.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>

#include "platform/core/thread_annotations.h"
#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/yamux/buffer_pool.h"
#include "platform/libp2p/yamux/session.h"

namespace zelk::libp2p::yamux {

class YamuxStream final : public MuxedStream {
 public:
  // Streams are made by their session only.
  // `recv_window`: the receive window granted at the start (kInitialWindow and what the SYN
  // adds for an outbound stream).
  YamuxStream(std::shared_ptr<Session> session, uint32_t id, bool outbound,
              uint32_t recv_window = Config::kInitialWindow);

  uint32_t id() const { return id_; }

  core::Result<size_t> Read(std::span<uint8_t> buf) EXCLUDES(session_->mu_) override;
  core::Status Write(core::ByteView data) EXCLUDES(session_->mu_) override;
  void SetReadDeadline(Deadline d) EXCLUDES(session_->mu_) override;
  void SetWriteDeadline(Deadline d) EXCLUDES(session_->mu_) override;
  core::Status CloseWrite() EXCLUDES(session_->mu_) override;
  void Reset() EXCLUDES(session_->mu_) override;
  void Close() EXCLUDES(session_->mu_) override;

 private:
  friend class Session;

  // The session calls this on one of its own streams once it holds its mu_, which is the
  // stream's lock too: the analysis cannot tell that `session_` is that session.
  void SessionLockHeld() const ASSERT_CAPABILITY(session_->mu_) {}

  // Called by the session's reader with mu_ held; the reader then wakes the stream's waiters
  // (Wake) once it has let mu_ go, so that they do not wake only to wait for it.
  [[nodiscard]] bool AcceptData(Chunk data) REQUIRES(session_->mu_);  // false: window exceeded
  // False: past 2^32 - 1, left as it was.
  [[nodiscard]] bool AddSendWindow(uint32_t delta) REQUIRES(session_->mu_);
  void Wake();
  void RemoteFin() REQUIRES(session_->mu_);
  void RemoteReset() REQUIRES(session_->mu_);
  void SessionEnded() REQUIRES(session_->mu_);
  bool Done() const REQUIRES(session_->mu_) { return reset_ || (local_fin_ && remote_fin_); }

  const std::shared_ptr<Session> session_;
  const uint32_t id_;
  std::condition_variable cv_;  // with the session's mu_
  std::deque<Chunk> chunks_ GUARDED_BY(session_->mu_);  // each from its `at` on
  uint32_t recv_window_ GUARDED_BY(session_->mu_);   // credit the remote still has
  uint32_t window_size_ GUARDED_BY(session_->mu_);   // the window we aim to grant
  uint32_t consumed_ GUARDED_BY(session_->mu_) = 0;  // read since the last update
  uint32_t send_window_ GUARDED_BY(session_->mu_);
  bool needs_ack_ GUARDED_BY(session_->mu_);  // an inbound stream not yet acknowledged
  bool local_fin_ GUARDED_BY(session_->mu_) = false;
  bool remote_fin_ GUARDED_BY(session_->mu_) = false;
  bool reset_ GUARDED_BY(session_->mu_) = false;
  bool read_closed_ GUARDED_BY(session_->mu_) = false;
  bool session_ended_ GUARDED_BY(session_->mu_) = false;
  Deadline read_deadline_ GUARDED_BY(session_->mu_);
  Deadline write_deadline_ GUARDED_BY(session_->mu_);
};

}  // namespace zelk::libp2p::yamux
