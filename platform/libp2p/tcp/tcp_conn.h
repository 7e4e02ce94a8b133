// A TCP connection on Boost.Asio. The socket is non-blocking; every read and write waits for
// readiness with poll() up to its deadline, so deadlines apply to each call. Close shuts the
// socket down (waking blocked calls at once) and releases the descriptor as soon as no call is
// inside Read or Write any more: at once when none is, else when the last one returns. An owner
// that lingers after Close (a session kept by its streams) so holds no descriptor.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/mutex.h"
#include "platform/libp2p/raw_conn.h"

namespace zelk::libp2p::tcp {

class TcpConn final : public RawConn {
 public:
  // Takes a connected socket.
  explicit TcpConn(boost::asio::ip::tcp::socket socket);
  ~TcpConn() override;

  core::Result<size_t> Read(std::span<uint8_t> buf) override;
  core::Status Write(core::ByteView data) override;
  void SetReadDeadline(Deadline deadline) override;
  void SetWriteDeadline(Deadline deadline) override;
  void Close() override;
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }
  bool InputPending() override;

 private:
  // Waits until the socket is ready for `events` (POLLIN or POLLOUT) or the deadline passes.
  core::Status Wait(short events, int64_t deadline_ns);
  // Brackets every Read and Write; Enter fails once the connection is closed.
  bool Enter();
  void Leave();
  void ReleaseDescriptor();  // REQUIRES(mu_)
  // Leave() on every way out of a call.
  struct Use {
    TcpConn* conn;
    ~Use() { conn->Leave(); }
  };

  boost::asio::ip::tcp::socket socket_;
  std::string local_, remote_;
  // Deadlines as steady-clock nanoseconds; kNoDeadline when none.
  std::atomic<int64_t> read_deadline_, write_deadline_;
  std::atomic<bool> closed_{false};
  core::Mutex mu_;
  int users_ GUARDED_BY(mu_) = 0;  // calls inside Read or Write
};

// The multiaddress text of an endpoint: "/ip4/A/tcp/P" or "/ip6/A/tcp/P" (an IPv4-mapped
// IPv6 address is written as /ip4).
std::string EndpointMultiaddr(const boost::asio::ip::tcp::endpoint& endpoint);

// The one io_context that our sockets belong to. It is never run: every call here is
// synchronous.
boost::asio::io_context& SocketContext();

}  // namespace zelk::libp2p::tcp
