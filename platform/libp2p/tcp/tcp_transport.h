// TCP listening and dialling on multiaddresses of the shape /ip4|ip6/<addr>/tcp/<port>.
// Listeners set SO_REUSEADDR and SO_REUSEPORT, so DialFrom can dial out from a listen port.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/libp2p/deadline.h"
#include "platform/libp2p/raw_conn.h"

namespace zelk::libp2p::tcp {

// The endpoint of a TCP multiaddress. Errors: the multiaddr parser's, and
// "%s is not a TCP address" for any other shape (names are not resolved here).
[[nodiscard]] core::Result<boost::asio::ip::tcp::endpoint> TcpEndpoint(std::string_view addr);

class TcpListener {
 public:
  // Binds and listens (port 0 picks a free port). Errors: the address errors, and
  // "listen %s: %s" (address, system reason).
  [[nodiscard]] static core::Result<std::unique_ptr<TcpListener>> Listen(std::string_view addr);
  ~TcpListener();

  // Waits for the next connection; kClosed once Close was called.
  [[nodiscard]] core::Result<std::unique_ptr<RawConn>> Accept();
  // The bound address, with the port actually chosen.
  const std::string& Addr() const { return addr_; }
  // Stops listening and wakes a blocked Accept. Safe from any thread.
  void Close();

 private:
  explicit TcpListener(boost::asio::ip::tcp::acceptor acceptor);
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string addr_;
  std::atomic<bool> closed_{false};
};

// Connects to a TCP multiaddress before the deadline. Errors: the address errors, kDeadlineExceeded,
// and "dial %s: %s" (address, system reason).
[[nodiscard]] core::Result<std::unique_ptr<RawConn>> Dial(std::string_view addr, Deadline deadline);
// Dial from a local TCP address (a listener's, for simultaneous open): the socket is bound
// with SO_REUSEADDR and SO_REUSEPORT, as listeners are. An empty `local` is Dial. Errors:
// Dial's, the local address's, "dial %s: local address %s is of another family" and
// "dial %s: bind %s: %s".
[[nodiscard]] core::Result<std::unique_ptr<RawConn>> DialFrom(std::string_view local,
                                                              std::string_view addr,
                                                              Deadline deadline);

}  // namespace zelk::libp2p::tcp
