// A UDP socket on Boost.Asio with its own thread, carrying QUIC connections: it sends their
// packets, hands each received datagram to the connection its destination connection id
// names, and when it accepts, opens a server connection for each new client Initial packet
// (while fewer than Config::max_handshakes are under way) and queues it once its handshake
// finished. A listening endpoint carries the connections
// dialled from its socket as well.
//
// Connection ids that no connection holds: those of an ended connection stay for its closing
// period (three probe time-outs, a second at least), answering what still arrives on them
// with the connection's CONNECTION_CLOSE packet again (on the 1st, 2nd, 4th, 8th ... such
// packet), or dropping it when the connection ended without one; at most 4096 such ids are
// kept, the oldest leaving first. A short-header packet on any other id is offered to the
// connections with the sender's address (it may be their peer's stateless reset); when there
// are none, it is answered with a stateless reset (stateless_reset.h), shorter than the
// packet, and at most 16 at once, refilled at 10 a second.
//
// Lifetime: shared by its owner (a listener or a dialler) and its connections; the thread
// keeps it alive until Close or Shutdown stopped it. Whoever ends an endpoint from outside its
// thread waits for the thread with Join, so no thread of a closed endpoint is left running
// (a process that exits while one still ends crashes in the libraries' exit clean-up).
#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/libp2p/deadline.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/quic/config.h"
#include "platform/libp2p/quic/stateless_reset.h"
#include "platform/libp2p/quic/tls_session.h"
#include "platform/core/mutex.h"

namespace zelk::libp2p::quic {

class Connection;

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  // Binds (port 0 picks a free port) and starts the thread. Errors: "listen %s: %s" (address,
  // system reason).
  [[nodiscard]] static core::Result<std::shared_ptr<Endpoint>> Open(
      const boost::asio::ip::udp::endpoint& bind, std::shared_ptr<const TlsCredentials> tls,
      PeerId local_peer, const ResetKey& reset_key, Config config, bool accept);
  ~Endpoint();

  boost::asio::io_context& io() { return io_; }
  const boost::asio::ip::udp::endpoint& local() const { return local_; }
  const TlsCredentials& credentials() const { return *tls_; }
  const PeerId& local_peer() const { return local_peer_; }
  const Config& config() const { return config_; }
  // The stateless reset token of one of our connection ids.
  ResetToken TokenFor(const ngtcp2_cid& cid) const { return MakeResetToken(reset_key_, cid); }
  // True once Close or Shutdown was called.
  bool IsClosed();

  // Sends one datagram; a full socket buffer drops it (QUIC's loss recovery resends).
  void Send(const sockaddr* to, socklen_t to_len, const uint8_t* data, size_t len);
  // Sends `len` bytes of datagrams of `segment` bytes each (the last may be shorter) in one
  // system call where the kernel segments UDP (GSO), one call each otherwise.
  void SendSegments(const sockaddr* to, socklen_t to_len, const uint8_t* data, size_t len,
                    size_t segment);

  void Register(const std::string& cid, std::shared_ptr<Connection> conn);
  void Unregister(const std::string& cid);
  // The ids of an ended connection: kept for `period` as described above. `close_packet`:
  // the CONNECTION_CLOSE packet it sent, empty when it sent none.
  void Retire(const std::vector<std::string>& cids, core::Bytes close_packet,
              std::chrono::nanoseconds period);
  // A server connection's handshake began, and ended (finished, failed or given up); at most
  // Config::max_handshakes are under way at once, Initial packets beyond them dropped.
  void HandshakeBegun();
  void HandshakeOver();
  // A server connection whose handshake finished.
  void Deliver(std::shared_ptr<Connection> conn);
  // The next delivered connection; kClosed once closed.
  [[nodiscard]] core::Result<std::shared_ptr<Connection>> Accept();

  // Ends every connection, then the socket and the thread. Safe from any thread.
  void Close();
  // Ends the socket and the thread only (the last connection of a dialler ended).
  void Shutdown();
  // After Close or Shutdown: waits until the thread has ended. Does nothing on the endpoint's
  // own thread. Call it holding no lock of a connection of this endpoint.
  void Join();

 private:
  Endpoint(std::shared_ptr<const TlsCredentials> tls, PeerId local_peer,
           const ResetKey& reset_key, Config config, bool accept);
  // Send with send_mu_ held.
  void SendLocked(const sockaddr* to, socklen_t to_len, const uint8_t* data, size_t len);
  void WaitReadable();
  void Drain();
  void Dispatch(const boost::asio::ip::udp::endpoint& from, core::ByteView packet,
                std::vector<std::shared_ptr<Connection>>& touched);
  // With mu_ held: true when `cid` is in a closing period (answering the packet if it should).
  bool AnswerClosingLocked(std::string_view cid, const boost::asio::ip::udp::endpoint& from) REQUIRES(mu_);
  void SendStatelessReset(const boost::asio::ip::udp::endpoint& from, core::ByteView packet,
                          std::string_view cid);

  // The ids of one ended connection.
  struct Closing {
    core::Bytes packet;  // its CONNECTION_CLOSE packet; empty when it sent none
    Clock::time_point until;
    uint64_t received = 0;  // packets that arrived on its ids since
  };

  boost::asio::io_context io_;
  std::thread thread_;
  std::mutex join_mu_;  // one Join at a time
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::udp::socket socket_;
  // Held shared by every send and exclusively while Shutdown closes the socket: a connection
  // may still send (its close, say) from its own thread after that, and must then find the
  // socket closed rather than read it while it closes, or send on a descriptor number that
  // another socket may have taken since.
  std::shared_mutex send_mu_;
  boost::asio::ip::udp::endpoint local_;
  const std::shared_ptr<const TlsCredentials> tls_;
  const PeerId local_peer_;
  const ResetKey reset_key_;
  const Config config_;
  const bool accept_;
  std::atomic<bool> gso_{true};       // the kernel segments UDP for us
  std::array<uint8_t, 65536> rxbuf_;  // the thread's only

  core::Mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> by_cid_ GUARDED_BY(mu_);
  std::deque<std::shared_ptr<Connection>> delivered_ GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<Closing>, std::less<>> closing_ GUARDED_BY(mu_);
  std::deque<std::string> closing_order_ GUARDED_BY(mu_);  // oldest first, for eviction and expiry
  double reset_budget_ GUARDED_BY(mu_);                   // stateless resets that may go out now
  Clock::time_point reset_refilled_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  size_t handshakes_ GUARDED_BY(mu_) = 0;  // server connections whose handshake is under way
};

}  // namespace zelk::libp2p::quic
