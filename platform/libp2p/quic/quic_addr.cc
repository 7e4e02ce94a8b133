/*
 * Translates between QUIC multiaddress text and Boost.Asio UDP endpoints. The predicate and the
 * parser share one shape check, so text the predicate rejects never yields an endpoint.
 */
#include "platform/libp2p/quic/quic_addr.h"

#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"

namespace zelk::libp2p::quic {
namespace {

namespace asio = boost::asio;

bool QuicShape(const encoding::Multiaddr& ma) {
  const auto& c = ma.components();
  // The size is tested first so that the indexing stays in range; a fourth component after quic-v1
  // is refused too.
  return c.size() == 3 &&
         (c[0].protocol->code == encoding::kProtoIp4 || c[0].protocol->code == encoding::kProtoIp6) &&
         c[1].protocol->code == encoding::kProtoUdp && c[2].protocol->code == encoding::kProtoQuicV1;
}

}  // namespace

bool IsQuicAddr(std::string_view addr) {
  auto ma = encoding::Multiaddr::Parse(addr);
  return ma && QuicShape(*ma);
}

core::Result<asio::ip::udp::endpoint> UdpEndpoint(std::string_view addr) {
  ASSIGN_OR_RETURN(auto ma, encoding::Multiaddr::Parse(addr));
  if (!QuicShape(ma)) return core::Fail(std::string(addr) + " is not a QUIC address");
  const auto& c = ma.components();
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(c[0].ValueText(), ec);
  if (ec) return core::Fail(std::string(addr) + " is not a QUIC address");
  // The port value is two bytes, high byte first: 0x0F 0xA1 gives 15 * 256 + 161 = 4001.
  const uint16_t port = static_cast<uint16_t>((c[1].value[0] << 8) | c[1].value[1]);
  return asio::ip::udp::endpoint(ip, port);
}

std::string QuicMultiaddr(const asio::ip::udp::endpoint& ep) {
  asio::ip::address ip = ep.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  }
  return std::string(ip.is_v4() ? "/ip4/" : "/ip6/") + ip.to_string() + "/udp/" +
         std::to_string(ep.port()) + "/quic-v1";
}

}  // namespace zelk::libp2p::quic
