#include "platform/http/socket_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>

namespace zelk::http {

int SocketStream::WaitMs() const {
  if (!deadline_) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

bool SocketStream::WaitReadable() {
  for (;;) {
    int wait = WaitMs();
    if (wait == 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    // Readable, or at its end: the read that follows tells which.
    return (p.revents & POLLIN) != 0 && (p.revents & POLLNVAL) == 0;
  }
}

size_t SocketStream::ReadWaking(char* out, size_t n, size_t wake_at,
                                boost::system::error_code& ec) {
  ec = {};
  // The kernel's low-water mark wakes poll() only once that many bytes wait (or at the end or
  // an error); it is set for this wait only and put back to one byte after it, so reads that
  // want whatever has come (a header, a chunk line) never wait for more.
  const int low_water = static_cast<int>(std::clamp<size_t>(wake_at, 1, size_t{1} << 30));
  bool raised = false;
  auto restore = [&] {
    if (!raised) return;
    const int one = 1;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  };
  for (;;) {
    ssize_t got = ::recv(fd_, out, n, 0);
    if (got > 0) {
      restore();
      return static_cast<size_t>(got);
    }
    if (got == 0) {
      restore();
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      restore();
      return 0;
    }
    int wait = WaitMs();
    if (wait == 0) {
      restore();
      ec = boost::asio::error::timed_out;
      return 0;
    }
    // Where the mark cannot be set the wait wakes for every segment, as without it.
    if (low_water > 1 && !raised) {
      raised = ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water) == 0;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      restore();
      return 0;
    }
  }
}

bool SocketStream::WriteAll(std::string_view head, std::string_view body) {
  iovec iov[2] = {{const_cast<char*>(head.data()), head.size()},
                  {const_cast<char*>(body.data()), body.size()}};
  int first = 0;
  while (first < 2) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = &iov[first];
    msg.msg_iovlen = static_cast<size_t>(2 - first);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      continue;
    }
    size_t left = static_cast<size_t>(n);
    while (first < 2 && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      iov[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

}  // namespace zelk::http
