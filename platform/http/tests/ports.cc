#include "platform/http/tests/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace zelk::http::testing {
namespace {

// A socket of 127.0.0.1 bound to a port the system picks; aborts when there is none.
int BindLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

BoundPort::BoundPort() : fd_(BindLoopback(&port_)) {}

BoundPort::~BoundPort() { ::close(fd_); }

uint16_t PortForAChild() {
  uint16_t port = 0;
  ::close(BindLoopback(&port));
  return port;
}

}  // namespace zelk::http::testing
