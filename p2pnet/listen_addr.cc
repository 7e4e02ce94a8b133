/*
 * Checks which multiaddresses a host may listen on, and derives a QUIC listen address from a TCP
 * one. Both functions parse the text first and then work on its protocols: ValidateListenAddr
 * demands an exact sequence of components, while QUICListenAddr looks values up by protocol and
 * builds a new address from them.
 */
#include "p2pnet/listen_addr.h"

#include "platform/core/strconv.h"
#include "platform/encoding/multiaddr.h"

namespace zelk::p2pnet {
namespace {

using encoding::MultiaddrComponent;

bool IsIp(const MultiaddrComponent& c) {
  return c.protocol->code == encoding::kProtoIp4 || c.protocol->code == encoding::kProtoIp6;
}

core::Error NotMultiaddr(std::string_view text, const core::Error& cause) {
  return core::Error::Wrap("listen address " + core::Quote(text) + " is not a multiaddr", cause);
}

}  // namespace

core::Status ValidateListenAddr(std::string_view addr, bool allow_quic) {
  auto ma = encoding::Multiaddr::Parse(addr);
  if (!ma) return core::Fail(NotMultiaddr(addr, ma.error()));
  const auto& c = ma->components();
  if (c.size() == 2 && IsIp(c[0]) && c[1].protocol->code == encoding::kProtoTcp) return {};
  if (allow_quic && c.size() == 3 && IsIp(c[0]) && c[1].protocol->code == encoding::kProtoUdp &&
      c[2].protocol->code == encoding::kProtoQuicV1) {
    return {};
  }
  if (allow_quic) {
    return core::Fail("listen address " + core::Quote(addr) +
                      " is not TCP or QUIC: use /ip4|ip6/<addr>/tcp/<port> or /udp/<port>/quic-v1");
  }
  return core::Fail("listen address " + core::Quote(addr) +
                    " is not TCP: only /ip4/<addr>/tcp/<port> and /ip6/<addr>/tcp/<port> are "
                    "supported");
}

core::Result<std::string> QUICListenAddr(std::string_view tcp_addr) {
  auto ma = encoding::Multiaddr::Parse(core::TrimSpace(tcp_addr));
  if (!ma) return core::Fail(NotMultiaddr(tcp_addr, ma.error()));
  auto port = ma->ValueForProtocol(encoding::kProtoTcp);
  if (!port) return core::Fail("listen address " + core::Quote(tcp_addr) + " has no /tcp port");
  // IPv4 is looked up before IPv6. The port text is carried over as it is, so /ip6/::/tcp/4001
  // gives /ip6/::/udp/4001/quic-v1 and port 0 stays 0.
  if (auto ip4 = ma->ValueForProtocol(encoding::kProtoIp4)) {
    return "/ip4/" + *ip4 + "/udp/" + *port + "/quic-v1";
  }
  if (auto ip6 = ma->ValueForProtocol(encoding::kProtoIp6)) {
    return "/ip6/" + *ip6 + "/udp/" + *port + "/quic-v1";
  }
  return core::Fail("listen address " + core::Quote(tcp_addr) + " is not /ip4 or /ip6");
}

}  // namespace zelk::p2pnet
