/*
 * Asks the kernel which local address it would use by connecting a UDP socket to a public address
 * and reading back the socket's own address. IPv6 is tried only when IPv4 gives nothing.
 */
#include "clients/desktop/src/network/default_route.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace zelk::desktop::network {
namespace {

std::optional<encoding::IpAddress> LocalAddressTowards(int family, const char* public_ip) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<encoding::IpAddress> out;
  // This type is large and aligned enough for either family. Zeroing it also clears the members
  // not set below, such as the IPv6 flow label and scope.
  sockaddr_storage remote{};
  socklen_t remote_len = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&remote);
    in->sin_family = AF_INET;
    in->sin_port = htons(80);
    inet_pton(AF_INET, public_ip, &in->sin_addr);
    remote_len = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&remote);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(80);
    inet_pton(AF_INET6, public_ip, &in6->sin6_addr);
    remote_len = sizeof(sockaddr_in6);
  }
  sockaddr_storage local{};
  // getsockname reads this as the room available, so it must hold the buffer's size before the
  // call.
  socklen_t local_len = sizeof local;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), remote_len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
    if (family == AF_INET) {
      std::array<uint8_t, 4> b;
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, 4);
      out = encoding::IpAddress::FromV4(b);
    } else {
      std::array<uint8_t, 16> b;
      std::memcpy(b.data(), &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, 16);
      out = encoding::IpAddress::FromV16(b);
    }
    if (out->IsUnspecified()) out.reset();
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<encoding::IpAddress> DefaultRouteLocalAddress() {
  if (auto v4 = LocalAddressTowards(AF_INET, "1.1.1.1")) return v4;
  return LocalAddressTowards(AF_INET6, "2606:4700:4700::1111");
}

}  // namespace zelk::desktop::network
