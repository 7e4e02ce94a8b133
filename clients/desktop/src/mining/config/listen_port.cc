/*
 * Reads the port out of a listen address, finds a bindable one near it, and builds the status URL
 * from the same text. PickListenAddress and StatusBaseUrl both start with ListenPort, and its
 * success proves that a ':' exists, so their later cuts at rfind(':') are in range. The probe is
 * passed in as a function pointer, which lets a caller replace the real bind.
 */
#include "clients/desktop/src/mining/config/listen_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/strconv.h"

namespace zelk::desktop::mining {

std::optional<uint16_t> ListenPort(std::string_view addr) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view t = core::TrimSpace(addr.substr(colon + 1));
  if (t.starts_with('+')) t.remove_prefix(1);
  // At most five characters keep the sum at 99999 or less, so it cannot overflow before the range
  // check. Leading zeros count: "008080" is refused.
  if (t.empty() || t.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool CanBindAnyAddress(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

core::Result<PickedListen> PickListenAddress(std::string_view listen, PortProbe probe) {
  PickedListen out{std::string(listen), false};
  const std::optional<uint16_t> port = ListenPort(listen);
  // Port 0 is returned before the probe runs, since binding 0 asks the system for any free port
  // and would say nothing about this address.
  if (!port || *port == 0 || probe(*port)) return out;
  const std::string host(listen.substr(0, listen.rfind(':')));
  // The counter is 32 bits wide so that 65535 + 1 ends the loop instead of wrapping to 0; from
  // 65530 it tries 65531 to 65535.
  for (uint32_t p = uint32_t{*port} + 1; p <= std::min<uint32_t>(uint32_t{*port} + 50, 65535); ++p) {
    if (probe(static_cast<uint16_t>(p))) {
      out.addr = host + ":" + std::to_string(p);
      out.changed = true;
      return out;
    }
  }
  return core::Fail("监听端口 " + std::to_string(*port) +
                    " 起的 50 个端口都被占用，请在「节点配置」里手动换一个端口");
}

std::optional<std::string> StatusBaseUrl(std::string_view listen) {
  const std::optional<uint16_t> port = ListenPort(listen);
  if (!port) return std::nullopt;
  std::string host(core::TrimSpace(listen.substr(0, listen.rfind(':'))));
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "[::]") host = "[::1]";
  return "http://" + host + ":" + std::to_string(*port);
}

}  // namespace zelk::desktop::mining
