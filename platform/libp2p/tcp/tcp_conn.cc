/*
 * Gives a non-blocking socket blocking reads and writes with deadlines: each call tries the socket
 * first and sleeps in poll() only when it would block. Enter counts a call in and Leave counts it
 * out, both under mu_. Close marks the connection closed and shuts the socket down, which wakes
 * sleeping calls; the descriptor itself is released by Close or by the last call to leave,
 * whichever comes later.
 */
#include "platform/libp2p/tcp/tcp_conn.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <cerrno>
#include <limits>

#include "platform/libp2p/errors.h"

namespace zelk::libp2p::tcp {
namespace {

constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

// An absent deadline becomes the largest integer, so one plain number covers both cases.
int64_t ToNs(Deadline d) {
  if (!d) return kNoDeadline;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d->time_since_epoch()).count();
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Clock::now().time_since_epoch())
      .count();
}

core::Error SystemError(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof) return UnexpectedEofError();
  return core::Error::New(ec.message());
}

}  // namespace

boost::asio::io_context& SocketContext() {
  // Never deleted, so a socket destroyed late in program exit still has its context.
  static boost::asio::io_context* context = new boost::asio::io_context();
  return *context;
}

std::string EndpointMultiaddr(const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::asio::ip::address addr = endpoint.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (addr.is_v4()) return "/ip4/" + addr.to_string() + "/tcp/" + port;
  return "/ip6/" + addr.to_v6().to_string() + "/tcp/" + port;
}

TcpConn::TcpConn(boost::asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), read_deadline_(kNoDeadline), write_deadline_(kNoDeadline) {
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  // An endpoint that cannot be read, as when the peer has already gone, leaves its address unset
  // and does not fail the construction.
  auto local = socket_.local_endpoint(ec);
  if (!ec) local_ = EndpointMultiaddr(local);
  auto remote = socket_.remote_endpoint(ec);
  if (!ec) remote_ = EndpointMultiaddr(remote);
}

TcpConn::~TcpConn() {
  core::MutexLock lock(mu_);
  ReleaseDescriptor();
}

void TcpConn::ReleaseDescriptor() {
  if (!socket_.is_open()) return;
  boost::system::error_code ec;
  socket_.close(ec);
}

// The closed check and the count share one lock, so Close either sees this call in users_ or the
// call is turned away.
bool TcpConn::Enter() {
  core::MutexLock lock(mu_);
  if (closed_) return false;
  ++users_;
  return true;
}

void TcpConn::Leave() {
  core::MutexLock lock(mu_);
  if (--users_ == 0 && closed_) ReleaseDescriptor();
}

void TcpConn::SetReadDeadline(Deadline deadline) { read_deadline_ = ToNs(deadline); }
void TcpConn::SetWriteDeadline(Deadline deadline) { write_deadline_ = ToNs(deadline); }

void TcpConn::Close() {
  core::MutexLock lock(mu_);
  // The exchange makes a second Close do nothing.
  if (closed_.exchange(true)) return;
  // shutdown first, close when no call uses the descriptor: another thread may be inside
  // poll() on it, and a closed descriptor number could be reused under it.
  ::shutdown(socket_.native_handle(), SHUT_RDWR);
  if (users_ == 0) ReleaseDescriptor();
}

core::Status TcpConn::Wait(short events, int64_t deadline_ns) {
  // A timeout or an interrupting signal goes round again, so closed_ and the time left are checked
  // afresh before an error is returned.
  for (;;) {
    if (closed_) return core::Fail(ClosedError());
    int timeout_ms = -1;
    if (deadline_ns != kNoDeadline) {
      const int64_t left = deadline_ns - NowNs();
      if (left <= 0) return core::Fail(DeadlineError());
      // Rounded up so that the wait never ends just before the deadline.
      const int64_t ms = (left + 999'999) / 1'000'000;
      // With 1,500,000 ns left the wait is 2 ms. The cap keeps the value within an int; a longer
      // deadline just takes several rounds.
      timeout_ms = static_cast<int>(std::min<int64_t>(ms, 1 << 30));
    }
    pollfd p{socket_.native_handle(), events, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    // Also reached on a hang-up or socket error; the caller's next attempt on the socket reports
    // which.
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return core::Fail(core::Error::New("poll failed"));
  }
}

bool TcpConn::InputPending() {
  if (!Enter()) return false;
  Use use{this};
  uint8_t byte;
  // Peeks without consuming the byte; an idle socket, an end of stream and an error all give
  // false.
  return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

core::Result<size_t> TcpConn::Read(std::span<uint8_t> buf) {
  if (!Enter()) return core::Fail(ClosedError());
  Use use{this};
  for (;;) {
    if (closed_) return core::Fail(ClosedError());
    boost::system::error_code ec;
    const size_t n = socket_.read_some(boost::asio::buffer(buf.data(), buf.size()), ec);
    if (!ec) return n;
    // End of stream is a count of zero, not an error, which is what ReadFull tests for.
    if (ec == boost::asio::error::eof) return size_t{0};
    if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) {
      if (closed_) return core::Fail(ClosedError());
      return core::Fail(SystemError(ec));
    }
    // The deadline matters only when the socket has nothing to give: data already there is
    // returned even after it has passed. A deadline changed during a wait applies from the next
    // one.
    if (auto st = Wait(POLLIN, read_deadline_); !st) return core::Fail(st.error());
  }
}

core::Status TcpConn::Write(core::ByteView data) {
  if (!Enter()) return core::Fail(ClosedError());
  Use use{this};
  size_t done = 0;
  while (done < data.size()) {
    if (closed_) return core::Fail(ClosedError());
    boost::system::error_code ec;
    const size_t n = socket_.write_some(
        boost::asio::buffer(data.data() + done, data.size() - done), ec);
    // The kernel may take only part of the data, so the next round continues after it. On an error
    // the caller is not told how much was sent.
    done += n;
    if (!ec) continue;
    if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) {
      if (closed_) return core::Fail(ClosedError());
      return core::Fail(SystemError(ec));
    }
    if (auto st = Wait(POLLOUT, write_deadline_); !st) return st;
  }
  return {};
}

}  // namespace zelk::libp2p::tcp
