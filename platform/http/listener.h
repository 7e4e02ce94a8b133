// Listening sockets from Go-style address texts: "host:port", "[v6]:port" or ":port" (every
// interface, IPv6 and IPv4 alike); port 0 picks a free port. A host name is resolved and its
// first IPv4 address (else its first address) is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/error.h"

namespace zelk::http {

class Listener {
 public:
  // Binds and listens. Errors read as Go's do: "listen tcp :9090: bind: address already in
  // use", "listen tcp a:b: address a:b: missing port in address".
  static core::Result<Listener> Listen(std::string_view address);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  int Fd() const { return fd_; }
  uint16_t Port() const { return port_; }
  // The bound address, "127.0.0.1:41234" or "[::]:9090".
  const std::string& Address() const { return address_; }

  // Accepts one connection (blocking, non-blocking socket returned); -1 once Wake() was called
  // or the socket failed.
  int Accept();
  // Makes a blocked or later Accept() return -1. Safe from any thread.
  void Wake();
  // Gives up the socket: the caller closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  Listener() = default;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string address_;
};

// "host:port" of a socket address as Go prints it; IPv4 addresses mapped into IPv6 print as
// IPv4.
std::string PeerAddress(int fd);

}  // namespace zelk::http
