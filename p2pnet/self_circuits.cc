/*
 * Recognises relay circuit addresses and filters out those whose relay is this host.
 * CircuitRelayIs decides on parsed components and WithoutSelfCircuits applies it to a list, while
 * AnyCircuit only searches the text.
 */
#include "p2pnet/self_circuits.h"

#include <algorithm>

#include "platform/encoding/multiaddr.h"

namespace zelk::p2pnet {

bool CircuitRelayIs(const libp2p::PeerId& self, const std::string& addr) {
  auto ma = encoding::Multiaddr::Parse(addr);
  if (!ma) return false;
  const auto& c = ma->components();
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i].protocol->code != encoding::kProtoP2pCircuit) continue;
    // The test for zero comes first because c[i - 1] would be out of range there.
    if (i == 0 || c[i - 1].protocol->code != encoding::kProtoP2p) return false;
    auto relay = libp2p::PeerId::FromBytes(c[i - 1].value);
    // The first circuit decides: /p2p/A/p2p-circuit/p2p/B is judged by A, not by the destination
    // B.
    return relay && *relay == self;
  }
  return false;
}

bool AnyCircuit(const std::vector<std::string>& addrs) {
  return std::any_of(addrs.begin(), addrs.end(), [](const std::string& a) {
    return a.find("/p2p-circuit") != std::string::npos;
  });
}

std::vector<std::string> WithoutSelfCircuits(const libp2p::PeerId& self,
                                             const std::vector<std::string>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) {
    if (!CircuitRelayIs(self, a)) out.push_back(a);
  }
  return out;
}

}  // namespace zelk::p2pnet
