#include "p2pnet/connect_peer.h"

#include "p2pnet/self_circuits.h"
#include "platform/core/status_macros.h"

namespace zelk::p2pnet {

core::Status ConnectPeer(libp2p::Deadline deadline, libp2p::Host* host, const std::string& peer,
                         const std::vector<std::string>& addrs) {
  if (host == nullptr) return core::Fail("p2pnet: host is required");
  if (peer.empty()) return core::Fail("p2pnet: provider is required");
  ASSIGN_OR_RETURN(auto id, libp2p::PeerId::Parse(peer));
  if (id == host->ID()) return core::Fail("p2pnet: refusing to dial this host");
  if (host->IsConnected(id)) return {};
  return host->Connect(id, WithoutSelfCircuits(host->ID(), addrs), deadline, false);
}

}  // namespace zelk::p2pnet
