/*
 * Turns multiaddress text into endpoints and opens TCP sockets on them, listening or dialling, and
 * hands each connected socket to a TcpConn. The sockets are non-blocking and the waiting is done
 * with poll(): Accept waits without a limit, DialFrom until its deadline. Close and Accept may run
 * on different threads and meet in closed_, which is set before the shutdown that wakes the poll.
 */
#include "platform/libp2p/tcp/tcp_transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>

#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/tcp/tcp_conn.h"

namespace zelk::libp2p::tcp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// No deadline gives -1, which poll() takes as "wait forever", and a passed one gives 0. Rounding
// up matters: 0.4 ms left becomes 1, where rounding down would give 0 and time out early. The cap
// keeps the cast within int.
int PollTimeoutMs(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

}  // namespace

core::Result<tcp::endpoint> TcpEndpoint(std::string_view text) {
  ASSIGN_OR_RETURN(auto ma, encoding::Multiaddr::Parse(text));
  const auto& c = ma.components();
  // The size test comes first so that c[1] is not touched on a shorter address. Exactly two
  // components are required, so a trailing /p2p part is refused too.
  const bool shape = c.size() == 2 && c[1].protocol->code == encoding::kProtoTcp &&
                     (c[0].protocol->code == encoding::kProtoIp4 ||
                      c[0].protocol->code == encoding::kProtoIp6);
  if (!shape) return core::Fail(std::string(text) + " is not a TCP address");
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(c[0].ValueText(), ec);
  if (ec) return core::Fail(std::string(text) + " is not a TCP address");
  // The port is held in network byte order: bytes 0x1F 0x90 give 31 * 256 + 144 = 8080.
  const uint16_t port = static_cast<uint16_t>((c[1].value[0] << 8) | c[1].value[1]);
  return tcp::endpoint(ip, port);
}

TcpListener::TcpListener(tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {
  boost::system::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  if (!ec) addr_ = EndpointMultiaddr(ep);
}

TcpListener::~TcpListener() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

core::Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view addr) {
  ASSIGN_OR_RETURN(auto ep, TcpEndpoint(addr));
  tcp::acceptor acceptor(SocketContext());
  boost::system::error_code ec;
  auto fail = [&](const boost::system::error_code& e) {
    return core::Fail("listen " + std::string(addr) + ": " + e.message());
  };
  acceptor.open(ep.protocol(), ec);
  if (ec) return fail(ec);
  // Address reuse has to be set before bind() to have an effect on it.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // Hole punching dials out from the listen port while the listener holds it.
  const int one = 1;
  ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // Keeps an IPv6 listener off IPv4 traffic, so an IPv4 listener can hold the same port.
  if (ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  acceptor.bind(ep, ec);
  if (ec) return fail(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  acceptor.non_blocking(true, ec);
  return std::unique_ptr<TcpListener>(new TcpListener(std::move(acceptor)));
}

// Tries accept first and polls only when nothing is queued. The poll result's events are not
// examined, since the next accept reports whatever happened.
core::Result<std::unique_ptr<RawConn>> TcpListener::Accept() {
  for (;;) {
    if (closed_) return core::Fail(ClosedError());
    boost::system::error_code ec;
    tcp::socket socket(SocketContext());
    acceptor_.accept(socket, ec);
    if (!ec) return std::unique_ptr<RawConn>(new TcpConn(std::move(socket)));
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      // Close may come after the check at the top of the loop; the accept error it causes is then
      // reported as closed.
      if (closed_) return core::Fail(ClosedError());
      // A connection that failed between the kernel's accept and ours: wait for the next one.
      if (ec == asio::error::connection_aborted) continue;
      return core::Fail("accept: " + ec.message());
    }
    pollfd p{acceptor_.native_handle(), POLLIN, 0};
    const int rc = ::poll(&p, 1, -1);
    if (rc < 0 && errno != EINTR) return core::Fail(core::Error::New("poll failed"));
  }
}

// Only the first call acts. The descriptor stays open until the destructor, so a concurrent Accept
// never polls a number that was reused.
void TcpListener::Close() {
  if (closed_.exchange(true)) return;
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
}

core::Result<std::unique_ptr<RawConn>> Dial(std::string_view addr, Deadline deadline) {
  return DialFrom("", addr, deadline);
}

core::Result<std::unique_ptr<RawConn>> DialFrom(std::string_view local, std::string_view addr,
                                                Deadline deadline) {
  ASSIGN_OR_RETURN(auto ep, TcpEndpoint(addr));
  tcp::socket socket(SocketContext());
  boost::system::error_code ec;
  auto fail = [&](const std::string& why) {
    return core::Fail("dial " + std::string(addr) + ": " + why);
  };
  socket.open(ep.protocol(), ec);
  if (ec) return fail(ec.message());
  if (!local.empty()) {
    ASSIGN_OR_RETURN(auto from, TcpEndpoint(local));
    // A socket has one address family, so an /ip4 local address cannot serve an /ip6 target.
    if (from.protocol() != ep.protocol()) return fail("local address " + std::string(local) + " is of another family");
    socket.set_option(tcp::socket::reuse_address(true), ec);
    const int one = 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    socket.bind(from, ec);
    if (ec) return fail("bind " + std::string(local) + ": " + ec.message());
  }
  // Set before connect(), which would otherwise block regardless of the deadline.
  socket.non_blocking(true, ec);
  socket.connect(ep, ec);
  if (ec == asio::error::in_progress || ec == asio::error::would_block) {
    pollfd p{socket.native_handle(), POLLOUT, 0};
    int rc;
    do {
      // The timeout is computed anew on each retry, so signals do not stretch the deadline.
      rc = ::poll(&p, 1, PollTimeoutMs(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return core::Fail(DeadlineError());
    // The socket also becomes ready when the connect failed; SO_ERROR tells the two apart and
    // gives the reason.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(boost::system::error_code(err, boost::system::system_category()).message());
  } else if (ec) {
    return fail(ec.message());
  }
  return std::unique_ptr<RawConn>(new TcpConn(std::move(socket)));
}

}  // namespace zelk::libp2p::tcp
