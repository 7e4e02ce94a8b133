// One QUIC v1 connection on ngtcp2: the handshake (TLS through tls_session.h, the peer's
// identity from its certificate), its bidirectional streams with flow control, loss recovery
// and keep-alives, and the packets it writes through its endpoint.
//
// Threads: the endpoint's thread feeds packets and runs the timer; any thread may call the
// stream and connection methods. One mutex guards the ngtcp2 state and every stream of the
// connection; ngtcp2's callbacks run under it. Packets are written under it and sent after it
// was let go (SendPackets), so that one thread's system calls overlap another's writing (the
// sealing and the stream bytes' copies); a second mutex keeps them leaving in the order they
// were written. Lock order: a connection's mutex before its send order's, and before its
// endpoint's; the send order's is let go before the connection's is taken again.
//
// Lifetime: shared by its endpoint (until the connection ends), its QuicConn and its
// streams. Once ended (closed locally, by the peer, by a time-out or a protocol fault) the
// ngtcp2 and TLS state is freed at once; every later call fails.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/quic/config.h"
#include "platform/libp2p/quic/stream_state.h"
#include "platform/libp2p/quic/tls_session.h"
#include "platform/core/mutex.h"

namespace zelk::libp2p::quic {

class Endpoint;

class Connection final : public TlsPeer, public std::enable_shared_from_this<Connection> {
 public:
  // A connection to `remote` from the endpoint; the handshake starts at once.
  // `expected`: when set, the server must prove this peer id. `owns_endpoint`: the endpoint
  // ends with the connection (a dialler's own socket).
  [[nodiscard]] static core::Result<std::shared_ptr<Connection>> Client(
      std::shared_ptr<Endpoint> endpoint, const boost::asio::ip::udp::endpoint& remote,
      std::optional<PeerId> expected, bool owns_endpoint);
  // The connection that a client's first Initial packet (`hd`) asks for.
  [[nodiscard]] static core::Result<std::shared_ptr<Connection>> Server(
      std::shared_ptr<Endpoint> endpoint, const boost::asio::ip::udp::endpoint& remote,
      const ngtcp2_pkt_hd& hd);
  ~Connection() override;

  // The endpoint's thread: one received datagram; Flush, after a batch of them, wakes the
  // readers of the streams they fed and writes what they caused.
  void OnPacket(const boost::asio::ip::udp::endpoint& remote, core::ByteView packet);
  void Flush();

  // Waits until the handshake finished and the peer proved its identity; a connection made
  // stands even when it ended (the peer closed it, say) before the waiter looked, so what a
  // dialler is told does not depend on when its thread woke. Errors: the
  // certificate check's ("tls: ...", "peer id mismatch: expected %s, but remote key matches
  // %s"), "quic: handshake did not negotiate ALPN libp2p", kDeadlineExceeded, and the
  // reasons a connection ends.
  [[nodiscard]] core::Status WaitHandshake(Deadline deadline);

  [[nodiscard]] core::Result<std::shared_ptr<StreamState>> OpenStream(Deadline deadline);
  // The next stream the peer opened; kClosed once the connection ended.
  [[nodiscard]] core::Result<std::shared_ptr<StreamState>> AcceptStream();

  [[nodiscard]] core::Result<size_t> Read(StreamState& s, std::span<uint8_t> buf);
  [[nodiscard]] core::Status Write(StreamState& s, core::ByteView data);
  [[nodiscard]] core::Status CloseWrite(StreamState& s);
  void CloseRead(StreamState& s);
  void ResetStream(StreamState& s);
  void SetReadDeadline(StreamState& s, Deadline d);
  void SetWriteDeadline(StreamState& s, Deadline d);

  // Sends CONNECTION_CLOSE and ends the connection and its streams; a connection that owns
  // its endpoint then waits for the endpoint's thread to end (Endpoint::Join). Called holding
  // no lock of this transport.
  void Close();
  bool IsClosed() const;
  size_t NumStreams() const;

  // Set by the handshake (WaitHandshake succeeded, or the endpoint delivered the connection),
  // before any caller can ask, and never changed after: read without the lock.
  const PeerId& RemotePeer() const NO_THREAD_SAFETY_ANALYSIS { return *remote_peer_; }
  const PublicKey& RemotePublicKey() const NO_THREAD_SAFETY_ANALYSIS { return *remote_key_; }
  const PeerId& LocalPeer() const;
  const std::string& LocalAddr() const { return local_text_; }
  const std::string& RemoteAddr() const { return remote_text_; }
  const boost::asio::ip::udp::endpoint& RemoteEndpoint() const { return remote_; }

  // Called by the TLS handshake, inside ngtcp2's calls with mu_ held.
  bool CheckPeerCertificates(std::span<const core::ByteView> chain) override;

 private:
  struct Callbacks;
  friend struct Callbacks;

  Connection(std::shared_ptr<Endpoint> endpoint, const boost::asio::ip::udp::endpoint& remote,
             bool server, bool owns_endpoint);
  // Sets up ngtcp2 and TLS; `hd` only for a server.
  [[nodiscard]] core::Status Init(const ngtcp2_pkt_hd* hd) REQUIRES(mu_);
  ngtcp2_path Path();

  // ngtcp2 calls the callbacks only from inside the calls this connection makes with mu_ held;
  // a callback says so before it touches the connection, since the analysis cannot follow
  // ngtcp2's calls back.
  void HeldByNgtcp2() const ASSERT_CAPABILITY(mu_) {}

  // All below with mu_ held.
  std::shared_ptr<StreamState> AddStream(int64_t id) REQUIRES(mu_);
  StreamState* Find(int64_t id) REQUIRES(mu_);
  void WakeReadersLocked() REQUIRES(mu_);
  // Keeps an acknowledged send chunk (emptied) for reuse when there is room.
  void KeepSpareSend(core::Bytes buffer) REQUIRES(mu_);
  void DropSparesLocked() REQUIRES(mu_);
  // Writes what ngtcp2 has to send and sends it, giving `lock` (on mu_) up while the packets
  // go out; with mu_ held again on return, the connection may have changed (ended, say).
  void SendPackets(core::MutexLock& lock) REQUIRES(mu_);
  // Writes packets into written_ until ngtcp2 has nothing more to send or kMaxWritten batches
  // wait there; true when it stopped for the latter.
  bool WritePacketsLocked() REQUIRES(mu_);
  // Sends written_, with mu_ given up (and taken again) as SendPackets says.
  void SendWritten(core::MutexLock& lock) REQUIRES(mu_);
  void ArmTimerLocked() REQUIRES(mu_);
  void OnTimer(uint64_t generation);
  // An ngtcp2 call failed: tells the peer when it should, then ends the connection.
  void HandleErrorLocked(int liberr) REQUIRES(mu_);
  void SendCloseLocked(const ngtcp2_connection_close_error& ccerr) REQUIRES(mu_);
  // Ends the connection with `reason` (kept for later calls) and frees its state.
  void EndLocked(core::Error reason) REQUIRES(mu_);
  // Gives back the connection's place among its endpoint's handshakes under way, once.
  void LeaveHandshakeLocked() REQUIRES(mu_);
  core::Error EndedError() const REQUIRES(mu_);
  void RegisterCid(const ngtcp2_cid& cid) REQUIRES(mu_);
  void UnregisterCid(const ngtcp2_cid& cid) REQUIRES(mu_);
  void Credit(StreamState& s, size_t n) REQUIRES(mu_);
  bool WaitUntil(std::condition_variable& cv, core::MutexLock& lock, Deadline d,
                 const std::function<bool()>& done) REQUIRES(mu_);

  std::shared_ptr<Endpoint> endpoint_;
  const bool server_;
  const bool owns_endpoint_;
  const Config config_;
  std::optional<PeerId> expected_;
  sockaddr_storage local_sa_{}, remote_sa_{};
  socklen_t local_len_ = 0, remote_len_ = 0;
  const boost::asio::ip::udp::endpoint remote_;
  std::string local_text_, remote_text_;
  const bool loopback_;  // the peer is on the loopback device
  ngtcp2_crypto_conn_ref ref_{};
  boost::asio::steady_timer timer_;

  mutable core::Mutex mu_;
  std::condition_variable cv_;  // handshake, stream credit, accepted streams
  ngtcp2_conn* conn_ GUARDED_BY(mu_) = nullptr;
  gnutls_session_t tls_ GUARDED_BY(mu_) = nullptr;
  std::map<int64_t, std::shared_ptr<StreamState>> streams_ GUARDED_BY(mu_);
  std::deque<std::shared_ptr<StreamState>> accepted_ GUARDED_BY(mu_);
  // Streams that received bytes in the current batch of datagrams: their readers are woken
  // once a batch, not once a packet.
  std::vector<std::shared_ptr<StreamState>> wake_ GUARDED_BY(mu_);
  // Emptied buffers for reuse (connection.cc, kSpareRecv).
  std::vector<core::Bytes> spare_recv_ GUARDED_BY(mu_);
  std::vector<core::Bytes> spare_send_ GUARDED_BY(mu_);
  size_t spare_send_bytes_ GUARDED_BY(mu_) = 0;
  Clock::time_point last_stream_bytes_ GUARDED_BY(mu_);  // the last stream bytes written or received
  std::vector<std::string> cids_ GUARDED_BY(mu_);
  std::optional<PeerId> remote_peer_ GUARDED_BY(mu_);
  std::optional<PublicKey> remote_key_ GUARDED_BY(mu_);
  std::optional<core::Error> handshake_error_ GUARDED_BY(mu_);
  std::optional<core::Error> ended_ GUARDED_BY(mu_);
  core::Bytes close_packet_ GUARDED_BY(mu_);     // the CONNECTION_CLOSE packet sent, if any
  bool stateless_reset_ GUARDED_BY(mu_) = false;  // the peer reset the connection
  bool handshake_done_ GUARDED_BY(mu_) = false;
  bool delivered_ GUARDED_BY(mu_) = false;
  // The handshake finished and the peer proved its identity over ALPN libp2p: the connection
  // was made, whatever ends it afterwards.
  bool established_ GUARDED_BY(mu_) = false;
  // A server connection counted among its endpoint's handshakes under way, until its
  // handshake finished or the connection ended (LeaveHandshakeLocked).
  bool handshaking_ GUARDED_BY(mu_) = false;
  ngtcp2_tstamp armed_expiry_ GUARDED_BY(mu_) = 0;
  uint64_t timer_generation_ GUARDED_BY(mu_) = 0;
  std::array<uint8_t, 65536> txbuf_ GUARDED_BY(mu_);  // the CONNECTION_CLOSE packet's

  // A run of packets written for one system call: `len` bytes of `bytes` in datagrams of
  // `segment` bytes (the last may be shorter), to `to`.
  struct Written {
    core::Bytes bytes;
    size_t len = 0, segment = 0;
    sockaddr_storage to{};
    socklen_t to_len = 0;
  };
  std::vector<Written> written_ GUARDED_BY(mu_);
  // Emptied batch buffers for reuse, as the spare stream buffers above.
  std::vector<core::Bytes> spare_tx_ GUARDED_BY(mu_);
  std::mutex send_order_;  // held from the writing of a batch of packets until they were sent
};

}  // namespace zelk::libp2p::quic
