// A yamux session over a secure connection: the reader thread, stream bookkeeping, window
// accounting, ping and go away. Streams are YamuxStream (stream.h).
//
// Threads: one reader thread per session dispatches every incoming frame; any thread may open,
// accept, read and write streams. `mu_` guards all stream and session state and is never held
// while writing to the connection; `write_mu_` orders whole frames on the connection.
//
// While more of the connection's bytes are already here, the reader thread wakes a stream's
// readers for every second data frame rather than for each, so that a reader takes two frames
// for one wake during a bulk transfer; it never waits for the connection with a stream's data
// given and its readers not woken.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/mutex.h"
#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/yamux/buffer_pool.h"
#include "platform/libp2p/yamux/config.h"
#include "platform/libp2p/yamux/frame.h"

namespace zelk::libp2p::yamux {

class YamuxStream;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Starts the reader thread. `is_client`: the dialling side (odd stream ids).
  static std::shared_ptr<Session> Start(std::unique_ptr<SecureConn> conn, bool is_client,
                                        Config config);
  ~Session();

  // Errors: kSessionShutdown, kRemoteGoAway.
  [[nodiscard]] core::Result<std::shared_ptr<YamuxStream>> OpenStream() EXCLUDES(mu_);
  [[nodiscard]] core::Result<std::shared_ptr<YamuxStream>> AcceptStream() EXCLUDES(mu_);
  // Round trip of one ping. Errors: kSessionShutdown, kDeadlineExceeded.
  [[nodiscard]] core::Result<std::chrono::nanoseconds> Ping(Deadline deadline) EXCLUDES(mu_);
  // Tells the remote that no more streams will be accepted; open streams go on.
  [[nodiscard]] core::Status GoAway(uint32_t code) EXCLUDES(mu_);
  // Sends go away (normal), then ends the connection and every stream. Idempotent.
  void Close() EXCLUDES(mu_);
  bool IsClosed() const EXCLUDES(mu_);
  size_t NumStreams() const EXCLUDES(mu_);
  const SecureConn& Secure() const { return *conn_; }
  const Config& config() const { return config_; }
  // What ended the session when a fault did (a read or write error, a protocol breach).
  std::optional<core::Error> Failure() const EXCLUDES(mu_);

 private:
  friend class YamuxStream;
  Session(std::unique_ptr<SecureConn> conn, bool is_client, Config config);

  void ReadLoop();
  [[nodiscard]] core::Status HandleFrame(const FrameHeader& h) EXCLUDES(mu_);
  [[nodiscard]] core::Status HandleStreamFrame(const FrameHeader& h) EXCLUDES(mu_);
  // The reader's view of the connection: frames are parsed out of a read-ahead buffer that
  // each read fills with what the connection has, so a secure channel decrypts whole frames
  // straight into it; a large payload stays where it was read (the buffer becomes its chunk).
  // ReadHeader fails as ReadFull does ("EOF" at a clean end between frames).
  [[nodiscard]] core::Status ReadHeader(std::span<uint8_t> out);
  // A read of the connection; first wakes the readers of the stream given data last when the
  // read may wait.
  [[nodiscard]] core::Result<size_t> ReadConn(std::span<uint8_t> buf);
  // The connection as ReadConn reads it, for ReadFull.
  class ConnReader;
  [[nodiscard]] core::Result<Chunk> ReadPayload(size_t size);
  // Reads and drops the payload of a frame whose stream is gone.
  [[nodiscard]] core::Status Discard(size_t size);
  // After a data frame given to `stream`: wakes its readers, or leaves them for its next frame
  // while more bytes are here (unwoken_).
  void WakeReaders(std::shared_ptr<YamuxStream> stream);
  void WakeUnwoken();
  // Ends the session after a fault (sends go away with `code` when the error is ours).
  void Fail(const core::Error& why, std::optional<uint32_t> go_away_code) EXCLUDES(mu_);
  void SendGoAwayAndShutdown(std::optional<uint32_t> code) EXCLUDES(mu_);
  // Gives mu_ up while the connection closes and the streams go, and takes it again.
  void Shutdown() REQUIRES(mu_);

  // Writes one frame; a write that fails or times out ends the session.
  [[nodiscard]] core::Status WriteFrame(const FrameHeader& h, core::ByteView payload = {})
      EXCLUDES(mu_);
  void Forget(uint32_t id) REQUIRES(mu_);

  std::unique_ptr<SecureConn> conn_;
  const bool is_client_;
  const Config config_;
  std::thread reader_;
  std::mutex write_mu_;
  BufferPool pool_;
  Chunk ahead_;  // the reader's only: bytes read, from ahead_.at on not yet parsed
  // The reader's only: the stream given a data frame whose readers are not yet woken.
  std::shared_ptr<YamuxStream> unwoken_;

  mutable core::Mutex mu_;
  std::condition_variable cv_;  // accept queue, pings, shutdown
  std::map<uint32_t, std::shared_ptr<YamuxStream>> streams_ GUARDED_BY(mu_);
  std::deque<std::shared_ptr<YamuxStream>> accept_queue_ GUARDED_BY(mu_);
  uint32_t next_id_ GUARDED_BY(mu_);
  bool shutdown_ GUARDED_BY(mu_) = false;
  bool remote_go_away_ GUARDED_BY(mu_) = false;
  bool local_go_away_ GUARDED_BY(mu_) = false;
  uint32_t next_ping_ GUARDED_BY(mu_) = 1;
  std::map<uint32_t, bool> pings_ GUARDED_BY(mu_);  // answered?
  std::optional<core::Error> failure_ GUARDED_BY(mu_);
};

// The MuxedConn of a session; closing or destroying it ends the session.
class YamuxConn final : public MuxedConn {
 public:
  explicit YamuxConn(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~YamuxConn() override { session_->Close(); }
  core::Result<std::shared_ptr<MuxedStream>> OpenStream(Deadline deadline) override;
  core::Result<std::shared_ptr<MuxedStream>> AcceptStream() override;
  void Close() override { session_->Close(); }
  bool IsClosed() const override { return session_->IsClosed(); }
  size_t NumStreams() const override { return session_->NumStreams(); }
  const SecureConn& Secure() const override { return session_->Secure(); }
  Session& session() { return *session_; }

 private:
  std::shared_ptr<Session> session_;
};

// The yamux muxer "/yamux/1.0.0".
class YamuxMuxer final : public StreamMuxer {
 public:
  explicit YamuxMuxer(Config config = {}) : config_(config) {}
  std::string_view ProtocolId() const override { return kYamuxProtocolId; }
  core::Result<std::unique_ptr<MuxedConn>> NewConn(std::unique_ptr<SecureConn> conn,
                                                   bool is_client) override;

 private:
  Config config_;
};

}  // namespace zelk::libp2p::yamux
