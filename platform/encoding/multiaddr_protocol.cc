/*
 * Holds the fixed table of known protocols and finds entries by code or by exact name with a
 * linear scan. The returned pointers refer to static storage, so components can keep them for the
 * life of the program.
 */
#include "platform/encoding/multiaddr_protocol.h"

#include <array>

namespace zelk::encoding {
namespace {

// The size class steers both multiaddr readers; fixed_bytes is read only for kFixed entries.
constexpr std::array<MultiaddrProtocol, 15> kProtocols = {{
    {kProtoIp4, "ip4", ValueSize::kFixed, 4},
    {kProtoTcp, "tcp", ValueSize::kFixed, 2},
    {kProtoIp6, "ip6", ValueSize::kFixed, 16},
    {kProtoIp6Zone, "ip6zone", ValueSize::kVariable, 0},
    {kProtoDns, "dns", ValueSize::kVariable, 0},
    {kProtoDns4, "dns4", ValueSize::kVariable, 0},
    {kProtoDns6, "dns6", ValueSize::kVariable, 0},
    {kProtoDnsaddr, "dnsaddr", ValueSize::kVariable, 0},
    {kProtoUdp, "udp", ValueSize::kFixed, 2},
    {kProtoP2pCircuit, "p2p-circuit", ValueSize::kNone, 0},
    {kProtoP2p, "p2p", ValueSize::kVariable, 0},
    {kProtoTls, "tls", ValueSize::kNone, 0},
    {kProtoQuicV1, "quic-v1", ValueSize::kNone, 0},
    {kProtoWs, "ws", ValueSize::kNone, 0},
    {kProtoWss, "wss", ValueSize::kNone, 0},
}};

}  // namespace

// Takes 64 bits so that a large varint code is compared whole and cannot be truncated into a known
// one.
const MultiaddrProtocol* ProtocolByCode(uint64_t code) {
  for (const auto& p : kProtocols) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

const MultiaddrProtocol* ProtocolByName(std::string_view name) {
  for (const auto& p : kProtocols) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace zelk::encoding
