#include "platform/http/tests/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>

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

// Whether `port` can be bound on 127.0.0.1 now, and on [::1] unless the machine has no IPv6
// loopback. The sockets never listen or connect, so closing them leaves nothing behind.
bool BindsOnLoopback(uint16_t port) {
  const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v4 < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok4 = ::bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(v4);
  if (!ok4) return false;
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (v6 < 0) return true;
  sockaddr_in6 b{};
  b.sin6_family = AF_INET6;
  b.sin6_addr = in6addr_loopback;
  b.sin6_port = htons(port);
  const bool ok6 = ::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0 ||
                   errno == EADDRNOTAVAIL;  // no [::1] on this machine
  ::close(v6);
  return ok6;
}

// The ports handed out here: below the system's range for port 0 and outgoing connections
// (ip_local_port_range), or above it when too little room is left below.
std::pair<uint16_t, uint16_t> ReservableRange() {
  int lo = 32768, hi = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lo >> hi;
  if (lo - 1 >= 12000) return {10000, static_cast<uint16_t>(lo - 1)};
  return {static_cast<uint16_t>(hi + 1), 65535};
}

}  // namespace

BoundPort::BoundPort() : fd_(BindLoopback(&port_)) {}

BoundPort::~BoundPort() { ::close(fd_); }

uint16_t PortForAChild() {
  const auto [first, last] = ReservableRange();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zelk-test-ports";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::all, ec);
  const uint32_t count = uint32_t{last} - first + 1;
  const uint32_t start = std::random_device{}() % count;
  for (uint32_t i = 0; i < count; ++i) {
    const auto port = static_cast<uint16_t>(first + (start + i) % count);
    const std::string lock = (dir / std::to_string(port)).string();
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // A second open of the same file takes a lock of its own, so this process never gets one
    // port twice either.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !BindsOnLoopback(port)) {
      ::close(fd);
      continue;
    }
    // The descriptor stays open, and the port reserved, until the process ends.
    return port;
  }
  std::abort();
}

}  // namespace zelk::http::testing
