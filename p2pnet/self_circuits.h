// Circuit addresses that would relay through this host itself: dialling them would only loop
// back here.
#pragma once

#include <string>
#include <vector>

#include "platform/libp2p/peer/peer_id.h"

namespace zelk::p2pnet {

// True when the peer id just before the address's first p2p-circuit component is `self`.
// False for an address without p2p-circuit, one that begins with it, one whose component
// before it is not a peer id, and one that does not parse.
bool CircuitRelayIs(const libp2p::PeerId& self, const std::string& addr);
// True when any of the addresses runs through a relay ("/p2p-circuit" in its text).
bool AnyCircuit(const std::vector<std::string>& addrs);
// The addresses without those CircuitRelayIs finds, order kept.
std::vector<std::string> WithoutSelfCircuits(const libp2p::PeerId& self,
                                             const std::vector<std::string>& addrs);

}  // namespace zelk::p2pnet
