// The listen port: the free one the miner is given when the configured one is taken, and the
// address its status is polled at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::mining {

// The port after the last ":" of `addr`: trimmed, an optional "+", decimal, at most 65535.
std::optional<uint16_t> ListenPort(std::string_view addr);

struct PickedListen {
  std::string addr;
  bool changed = false;
};

// True when a TCP listener can be bound on 0.0.0.0 at `port` (it is closed at once).
using PortProbe = bool (*)(uint16_t port);
bool CanBindAnyAddress(uint16_t port);

// `listen` unchanged when it names no port, port 0, or a port that binds; otherwise the host
// part with the first of port+1 .. port+50 (capped at 65535) that binds. Error:
// "监听端口 <port> 起的 50 个端口都被占用，请在「节点配置」里手动换一个端口".
[[nodiscard]] core::Result<PickedListen> PickListenAddress(std::string_view listen,
                                                           PortProbe probe = CanBindAnyAddress);

// The base URL of the miner's own HTTP service for a listen address: the host it listens on
// ("127.0.0.1" for an empty or any-IPv4 host, "[::1]" for the any-IPv6 host "[::]"), and the
// port; nullopt without a port.
std::optional<std::string> StatusBaseUrl(std::string_view listen);

}  // namespace zelk::desktop::mining
