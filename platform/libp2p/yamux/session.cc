#include "platform/libp2p/yamux/session.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "platform/core/status_macros.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/join_thread.h"
#include "platform/libp2p/stream_io.h"
#include "platform/libp2p/yamux/errors.h"
#include "platform/libp2p/yamux/stream.h"

namespace zelk::libp2p::yamux {

class Session::ConnReader final : public ByteStream {
 public:
  explicit ConnReader(Session& session) : session_(session) {}
  core::Result<size_t> Read(std::span<uint8_t> buf) override { return session_.ReadConn(buf); }
  core::Status Write(core::ByteView) override { return core::Fail(ClosedError()); }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {}

 private:
  Session& session_;
};

std::shared_ptr<Session> Session::Start(std::unique_ptr<SecureConn> conn, bool is_client,
                                        Config config) {
  std::shared_ptr<Session> s(new Session(std::move(conn), is_client, config));
  // The reader holds a reference until the connection ends, so the session outlives every
  // frame it handles; closing the session ends the connection and so the reader.
  s->reader_ = std::thread([self = s] { self->ReadLoop(); });
  return s;
}

Session::Session(std::unique_ptr<SecureConn> conn, bool is_client, Config config)
    : conn_(std::move(conn)), is_client_(is_client), config_(config), next_id_(is_client ? 1 : 2) {}

Session::~Session() {
  Close();
  JoinOrLetGo(reader_);
}

core::Status Session::WriteFrame(const FrameHeader& h, core::ByteView payload) {
  const auto header = EncodeHeader(h);
  const core::ByteView parts[] = {header, payload};
  core::Status st;
  {
    std::lock_guard lock(write_mu_);
    {
      core::MutexLock state(mu_);
      if (shutdown_) return core::Fail(SessionShutdownError());
    }
    conn_->SetWriteDeadline(After(config_.connection_write_timeout));
    st = conn_->WriteV(parts);
  }
  if (!st) {
    Fail(st.error(), std::nullopt);
    return core::Fail(SessionShutdownError());
  }
  return {};
}

core::Result<std::shared_ptr<YamuxStream>> Session::OpenStream() {
  const uint32_t open_window = std::clamp(config_.open_window, Config::kInitialWindow,
                                          std::max(config_.max_window, Config::kInitialWindow));
  std::shared_ptr<YamuxStream> stream;
  {
    core::MutexLock lock(mu_);
    if (shutdown_) return core::Fail(SessionShutdownError());
    if (remote_go_away_) return core::Fail(RemoteGoAwayError());
    const uint32_t id = next_id_;
    if (id > 0xFFFFFFFF - 2) return core::Fail(SessionShutdownError());
    next_id_ += 2;
    stream = std::make_shared<YamuxStream>(shared_from_this(), id, true, open_window);
    streams_[id] = stream;
  }
  // The SYN grants what the stream's window holds beyond the protocol's initial one.
  RETURN_IF_ERROR(WriteFrame(
      {FrameType::kWindowUpdate, kFlagSyn, stream->id(), open_window - Config::kInitialWindow}));
  return stream;
}

core::Result<std::shared_ptr<YamuxStream>> Session::AcceptStream() {
  std::shared_ptr<YamuxStream> stream;
  {
    core::MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return shutdown_ || !accept_queue_.empty(); });
    if (accept_queue_.empty()) return core::Fail(SessionShutdownError());
    stream = std::move(accept_queue_.front());
    accept_queue_.pop_front();
    stream->SessionLockHeld();
    stream->needs_ack_ = false;
  }
  RETURN_IF_ERROR(WriteFrame({FrameType::kWindowUpdate, kFlagAck, stream->id(), 0}));
  return stream;
}

core::Result<std::chrono::nanoseconds> Session::Ping(Deadline deadline) {
  uint32_t id;
  {
    core::MutexLock lock(mu_);
    if (shutdown_) return core::Fail(SessionShutdownError());
    id = next_ping_++;
    pings_[id] = false;
  }
  const auto start = Clock::now();
  RETURN_IF_ERROR(WriteFrame({FrameType::kPing, kFlagSyn, 0, id}));
  core::MutexLock lock(mu_);
  auto answered = [&]() REQUIRES(mu_) { return shutdown_ || pings_[id]; };
  if (deadline) {
    cv_.wait_until(lock.native(), *deadline, answered);
  } else {
    cv_.wait(lock.native(), answered);
  }
  const bool ok = pings_[id];
  pings_.erase(id);
  if (ok) return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  if (shutdown_) return core::Fail(SessionShutdownError());
  return core::Fail(DeadlineError());
}

core::Status Session::GoAway(uint32_t code) {
  {
    core::MutexLock lock(mu_);
    local_go_away_ = true;
  }
  return WriteFrame({FrameType::kGoAway, 0, 0, code});
}

bool Session::IsClosed() const {
  core::MutexLock lock(mu_);
  return shutdown_;
}

size_t Session::NumStreams() const {
  core::MutexLock lock(mu_);
  return streams_.size();
}

void Session::Close() {
  {
    core::MutexLock lock(mu_);
    if (shutdown_) return;
  }
  SendGoAwayAndShutdown(kGoAwayNormal);
}

void Session::SendGoAwayAndShutdown(std::optional<uint32_t> code) {
  // Best effort: skipped while another frame is being written (a remote that does not read
  // would hold us here), and bounded by a short deadline otherwise.
  if (code) {
    std::unique_lock write(write_mu_, std::try_to_lock);
    if (write.owns_lock()) {
      const auto header = EncodeHeader({FrameType::kGoAway, 0, 0, *code});
      conn_->SetWriteDeadline(After(std::chrono::seconds(1)));
      (void)conn_->Write(header);
    }
  }
  core::MutexLock lock(mu_);
  Shutdown();
}

void Session::Fail(const core::Error& why, std::optional<uint32_t> go_away_code) {
  {
    core::MutexLock lock(mu_);
    if (!shutdown_) failure_ = why;
  }
  SendGoAwayAndShutdown(go_away_code);
}

std::optional<core::Error> Session::Failure() const {
  core::MutexLock lock(mu_);
  return failure_;
}

void Session::Shutdown() {
  if (shutdown_) return;
  shutdown_ = true;
  auto streams = std::move(streams_);
  streams_.clear();
  accept_queue_.clear();
  for (auto& [id, s] : streams) {
    s->SessionLockHeld();
    s->SessionEnded();
  }
  cv_.notify_all();
  // The caller's lock is given up and taken again before it is used once more.
  mu_.unlock();
  conn_->Close();
  // The streams' references to the session go with them; dropping them here, unlocked,
  // breaks the cycle between the session and its streams.
  streams.clear();
  mu_.lock();
}

void Session::Forget(uint32_t id) { streams_.erase(id); }

void Session::ReadLoop() {
  ::pthread_setname_np(::pthread_self(), "yamux-read");
  // However the loop ends, no stream is left unwoken (nor kept by it).
  struct WakeAtEnd {
    Session& session;
    ~WakeAtEnd() { session.WakeUnwoken(); }
  } wake_at_end{*this};
  uint8_t header[kHeaderSize];
  for (;;) {
    if (IsClosed()) return;
    auto st = ReadHeader(header);
    if (!st) {
      Fail(st.error(), std::nullopt);
      return;
    }
    auto h = DecodeHeader(header);
    if (!h) {
      Fail(h.error(), kGoAwayProtocolError);
      return;
    }
    if (auto handled = HandleFrame(*h); !handled) {
      const bool ours = handled.error().Is(kRecvWindowExceeded) ||
                        handled.error().Is(kProtocolError);
      Fail(handled.error(), ours ? std::optional(kGoAwayProtocolError) : std::nullopt);
      return;
    }
  }
}

core::Status Session::HandleFrame(const FrameHeader& h) {
  // Only data frames follow a stream's frame before its readers are woken: the others may
  // have this thread write, and a write may wait.
  if (h.type != FrameType::kData || (h.flags & kFlagSyn)) WakeUnwoken();
  switch (h.type) {
    case FrameType::kPing:
      if (h.flags & kFlagSyn) return WriteFrame({FrameType::kPing, kFlagAck, 0, h.length});
      if (h.flags & kFlagAck) {
        core::MutexLock lock(mu_);
        if (auto it = pings_.find(h.length); it != pings_.end()) it->second = true;
        cv_.notify_all();
      }
      return {};
    case FrameType::kGoAway: {
      core::MutexLock lock(mu_);
      remote_go_away_ = true;
      return {};
    }
    case FrameType::kData:
    case FrameType::kWindowUpdate:
      return HandleStreamFrame(h);
  }
  return {};
}

core::Status Session::HandleStreamFrame(const FrameHeader& h) {
  const size_t payload_size = h.type == FrameType::kData ? h.length : 0;
  std::shared_ptr<YamuxStream> stream;
  bool reset_new = false;
  bool wake = false;  // the stream's waiters, woken after mu_ is let go
  {
    core::MutexLock lock(mu_);
    // Frames still buffered below us when the session ended open nothing: a stream made now
    // would hold the session with nothing left to break that cycle.
    if (shutdown_) return core::Fail(SessionShutdownError());
    auto it = streams_.find(h.stream_id);
    if (it != streams_.end()) stream = it->second;
    if (h.flags & kFlagSyn) {
      if (stream != nullptr) return core::Fail(ProtocolError("duplicate stream id"));
      const bool remote_parity = (h.stream_id % 2 == 1) != is_client_;
      if (h.stream_id == 0 || !remote_parity) {
        return core::Fail(ProtocolError("invalid stream id"));
      }
      if (local_go_away_ || accept_queue_.size() >= config_.accept_backlog) {
        reset_new = true;
      } else {
        stream = std::make_shared<YamuxStream>(shared_from_this(), h.stream_id, false);
        streams_[h.stream_id] = stream;
        accept_queue_.push_back(stream);
        cv_.notify_all();
      }
    }
    // The length is checked before the payload is read: a frame beyond the window is
    // refused without holding it in memory. A stream gone here may still have been granted
    // up to the largest window.
    uint32_t window = config_.max_window;
    if (stream != nullptr) {
      stream->SessionLockHeld();
      if (h.type == FrameType::kWindowUpdate && h.length > 0) {
        if (!stream->AddSendWindow(h.length)) {
          return core::Fail(ProtocolError("window update overflows the send window"));
        }
        wake = true;
      }
      window = stream->recv_window_;
    }
    if (payload_size > window) return core::Fail(RecvWindowExceededError());
  }
  if (wake) stream->Wake();
  Chunk payload;
  if (payload_size > 0) {
    if (stream == nullptr) {
      RETURN_IF_ERROR(Discard(payload_size));
    } else {
      ASSIGN_OR_RETURN(payload, ReadPayload(payload_size));
    }
  }
  if (stream != nullptr) {
    {
      core::MutexLock lock(mu_);
      if (shutdown_) return core::Fail(SessionShutdownError());
      stream->SessionLockHeld();
      // The window only grew while the payload was read (only this thread spends it).
      if (payload.size > 0 && !stream->AcceptData(std::move(payload))) {
        return core::Fail(RecvWindowExceededError());
      }
      if (h.flags & kFlagRst) {
        stream->RemoteReset();
      } else if (h.flags & kFlagFin) {
        stream->RemoteFin();
      }
      if (stream->Done()) Forget(h.stream_id);
    }
    if (payload_size > 0) WakeReaders(std::move(stream));
  }
  // Frames of streams already gone (reset or closed here) are dropped.
  if (reset_new) return WriteFrame({FrameType::kWindowUpdate, kFlagRst, h.stream_id, 0});
  return {};
}

void Session::WakeReaders(std::shared_ptr<YamuxStream> stream) {
  if (unwoken_ != nullptr && unwoken_ != stream) WakeUnwoken();
  // The second frame, or nothing more here to read at once: woken now.
  if (unwoken_ != nullptr || (ahead_.Left() < kHeaderSize && !conn_->InputPending())) {
    unwoken_.reset();
    stream->Wake();
    return;
  }
  unwoken_ = std::move(stream);
}

void Session::WakeUnwoken() {
  if (unwoken_ == nullptr) return;
  std::shared_ptr<YamuxStream> stream = std::move(unwoken_);
  unwoken_.reset();
  stream->Wake();
}

core::Result<size_t> Session::ReadConn(std::span<uint8_t> buf) {
  if (unwoken_ != nullptr && !conn_->InputPending()) WakeUnwoken();
  return conn_->Read(buf);
}

core::Status Session::ReadHeader(std::span<uint8_t> out) {
  while (ahead_.Left() < out.size()) {
    if (ahead_.data == nullptr) {
      ahead_ = pool_.Get(BufferPool::kBufferSize);
      ahead_.size = 0;
    } else if (ahead_.at > 0) {
      std::memmove(ahead_.data.get(), ahead_.data.get() + ahead_.at, ahead_.Left());
      ahead_.size = ahead_.Left();
      ahead_.at = 0;
    }
    ASSIGN_OR_RETURN(size_t n, ReadConn(std::span<uint8_t>(ahead_.data.get() + ahead_.size,
                                                              ahead_.capacity - ahead_.size)));
    if (n == 0) {
      if (ahead_.Left() == 0) return core::Fail(core::Error::OfKind(kEof, "EOF"));
      return core::Fail(UnexpectedEofError());
    }
    ahead_.size += n;
  }
  std::memcpy(out.data(), ahead_.data.get() + ahead_.at, out.size());
  ahead_.at += out.size();
  return {};
}

core::Result<Chunk> Session::ReadPayload(size_t size) {
  const size_t have = ahead_.Left();
  // The rest of a payload whose first `taken` bytes came from the read-ahead.
  auto read_rest = [&](Chunk& c, size_t taken) -> core::Status {
    if (taken == size) return {};
    ConnReader conn(*this);
    auto st = ReadFull(conn, std::span<uint8_t>(c.data.get() + c.size, size - taken));
    if (!st && taken > 0 && st.error().Is(kEof)) return core::Fail(UnexpectedEofError());
    if (st) c.size += size - taken;
    return st;
  };
  if (size >= BufferPool::kMinPooled && have > 0 && ahead_.at + size <= ahead_.capacity &&
      (have <= size || have - size < size)) {
    // The payload stays in the read-ahead buffer, which becomes its chunk; what follows the
    // payload there (less than the payload) moves to a fresh read-ahead buffer.
    Chunk payload = std::move(ahead_);
    ahead_ = Chunk{};
    if (have > size) {
      ahead_ = pool_.Get(BufferPool::kBufferSize);
      ahead_.size = have - size;
      std::memcpy(ahead_.data.get(), payload.data.get() + payload.at + size, have - size);
      payload.size = payload.at + size;
      return payload;
    }
    RETURN_IF_ERROR(read_rest(payload, have));
    return payload;
  }
  Chunk payload = pool_.Get(size);
  const size_t taken = std::min(have, size);
  if (taken > 0) std::memcpy(payload.data.get(), ahead_.data.get() + ahead_.at, taken);
  ahead_.at += taken;
  payload.size = taken;
  RETURN_IF_ERROR(read_rest(payload, taken));
  return payload;
}

core::Status Session::Discard(size_t size) {
  const size_t taken = std::min(size, ahead_.Left());
  ahead_.at += taken;
  size -= taken;
  if (size == 0) return {};
  Chunk scratch = pool_.Get(std::min(size, BufferPool::kBufferSize));
  ConnReader conn(*this);
  for (size_t left = size; left > 0;) {
    const size_t n = std::min(left, scratch.size);
    RETURN_IF_ERROR(ReadFull(conn, std::span<uint8_t>(scratch.data.get(), n)));
    left -= n;
  }
  pool_.Put(std::move(scratch));
  return {};
}

core::Result<std::unique_ptr<MuxedConn>> YamuxMuxer::NewConn(std::unique_ptr<SecureConn> conn,
                                                             bool is_client) {
  return std::unique_ptr<MuxedConn>(
      new YamuxConn(Session::Start(std::move(conn), is_client, config_)));
}

core::Result<std::shared_ptr<MuxedStream>> YamuxConn::OpenStream(Deadline) {
  ASSIGN_OR_RETURN(auto s, session_->OpenStream());
  return std::shared_ptr<MuxedStream>(std::move(s));
}

core::Result<std::shared_ptr<MuxedStream>> YamuxConn::AcceptStream() {
  ASSIGN_OR_RETURN(auto s, session_->AcceptStream());
  return std::shared_ptr<MuxedStream>(std::move(s));
}

}  // namespace zelk::libp2p::yamux
