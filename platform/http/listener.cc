/*
 * Turns an address text into a listening TCP socket and accepts connections on it. Listen splits
 * and checks the text, resolves the host, binds, and then reads the bound address back from the
 * socket. The resulting object owns the descriptor: a move leaves -1 behind, and the destructor
 * closes what is still held. One thread can block in Accept until another calls Wake, which shuts
 * the socket down without closing it.
 */
#include "platform/http/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/http/errors.h"

namespace zelk::http {
namespace {

std::string FormatAddress(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin6_port));
  }
  inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
}

}  // namespace

std::string PeerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return FormatAddress(ss);
}

core::Result<Listener> Listener::Listen(std::string_view address) {
  std::string context = "listen tcp " + std::string(address);
  // The last colon is the one before the port, since an IPv6 host has colons of its own:
  // "[::1]:9090" splits into "[::1]" and "9090".
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return core::Fail(context + ": address " + std::string(address) + ": missing port in address");
  }
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  // The order matters: std::stoul runs only on one to five digits, so it can't throw. "70000"
  // passes the length test and fails the range test.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      port.size() > 5 || std::stoul(port) > 65535) {
    return core::Fail(context + ": address " + std::string(address) + ": invalid port");
  }

  sockaddr_storage ss{};
  socklen_t ss_len = 0;
  bool dual_stack = false;
  if (host.empty()) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(static_cast<uint16_t>(std::stoul(port)));
    ss_len = sizeof *a;
    dual_stack = true;
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
      return core::Fail(context + ": lookup " + host + ": no such host");
    }
    const addrinfo* pick = found;
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) {
        pick = ai;
        break;
      }
    }
    // Copied out because the address belongs to the list, which is freed just below.
    std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
    ss_len = pick->ai_addrlen;
    ::freeaddrinfo(found);
  }

  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && dual_stack) {
    // No IPv6 on this machine: every IPv4 interface instead.
    ss = {};
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(static_cast<uint16_t>(std::stoul(port)));
    ss_len = sizeof *a;
    // Keeps the IPv6-only option below from being applied to an IPv4 socket.
    dual_stack = false;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return core::Fail(context + ": socket: " + ErrnoText(errno));
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Cleared explicitly, as the system's default may be IPv6 only, and before bind, after which it
  // can't be changed.
  if (dual_stack) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), ss_len) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return core::Fail(context + ": bind: " + ErrnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return core::Fail(context + ": listen: " + ErrnoText(err));
  }
  Listener l;
  l.fd_ = fd;
  // Asked of the socket rather than taken from the request, since with port 0 the system picks the
  // port during bind.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  l.address_ = FormatAddress(bound);
  l.port_ = static_cast<uint16_t>(std::stoul(l.address_.substr(l.address_.rfind(':') + 1)));
  return l;
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_), address_(std::move(other.address_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
    address_ = std::move(other.address_);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Accept() {
  for (;;) {
    // The flags apply to the accepted socket alone; the listening one stays blocking, so this call
    // waits.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c >= 0) return c;
    // A peer that went away before it was accepted, or a momentary lack of descriptors,
    // is no reason to stop listening.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    // The waiting connection stays queued when descriptors or memory run out, so retrying at once
    // would spin; the loop pauses 10 ms between tries.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      ::usleep(10000);
      continue;
    }
    return -1;
  }
}

// The descriptor stays open, so its number can't be reused for another file while a thread is
// still in Accept.
void Listener::Wake() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace zelk::http
