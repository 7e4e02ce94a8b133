// One yamux stream. Its state lives under the session's mutex; the session's reader thread
// fills its receive buffer and send window, callers drain and spend them.
//
// Windows: each side may send as many bytes as the other granted, starting from 256 KiB.
// After the reader has consumed half of its current window, a window update returns the
// consumed credit, and each update doubles the window up to Config::max_window.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>

#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/yamux/buffer_pool.h"

namespace zelk::libp2p::yamux {

class Session;

class YamuxStream final : public MuxedStream {
 public:
  // Streams are made by their session only.
  YamuxStream(std::shared_ptr<Session> session, uint32_t id, bool outbound);

  uint32_t id() const { return id_; }

  core::Result<size_t> Read(std::span<uint8_t> buf) override;
  core::Status Write(core::ByteView data) override;
  void SetReadDeadline(Deadline d) override;
  void SetWriteDeadline(Deadline d) override;
  core::Status CloseWrite() override;
  void Reset() override;
  void Close() override;

 private:
  friend class Session;

  // Called by the session's reader with mu_ held; the reader then wakes the stream's waiters
  // (Wake) once it has let mu_ go, so that they do not wake only to wait for it.
  [[nodiscard]] bool AcceptData(Chunk data);  // false: window exceeded
  [[nodiscard]] bool AddSendWindow(uint32_t delta);  // false: past 2^32 - 1, left as it was
  void Wake();
  void RemoteFin();
  void RemoteReset();
  void SessionEnded();
  bool Done() const { return reset_ || (local_fin_ && remote_fin_); }

  std::shared_ptr<Session> session_;
  const uint32_t id_;
  std::condition_variable cv_;  // with the session's mu_
  // All below GUARDED_BY(session_->mu_).
  std::deque<Chunk> chunks_;  // each from its `at` on
  uint32_t recv_window_;   // credit the remote still has
  uint32_t window_size_;   // the window we aim to grant
  uint32_t consumed_ = 0;  // read since the last update
  uint32_t send_window_;
  bool needs_ack_;         // an inbound stream not yet acknowledged
  bool local_fin_ = false, remote_fin_ = false, reset_ = false, read_closed_ = false;
  bool session_ended_ = false;
  Deadline read_deadline_, write_deadline_;
};

}  // namespace zelk::libp2p::yamux
