#include "p2pnet/connect_peer.h"

#include <string>
#include <vector>

#include "p2pnet/self_circuits.h"
#include "platform/core/status_macros.h"

namespace zelk::p2pnet {

core::Status ConnectPeer(libp2p::Deadline deadline, libp2p::Host* host, const std::string& peer,
                         const std::vector<std::string>& addrs, bool relayed_counts,
                         std::chrono::milliseconds relayed_reuse) {
  if (host == nullptr) return core::Fail("p2pnet: host is required");
  if (peer.empty()) return core::Fail("p2pnet: provider is required");
  ASSIGN_OR_RETURN(auto id, libp2p::PeerId::Parse(peer));
  if (id == host->ID()) return core::Fail("p2pnet: refusing to dial this host");
  if (host->IsConnected(id)) return {};
  std::vector<std::string> usable = WithoutSelfCircuits(host->ID(), addrs);
  // A relayed connection young enough runs and the peer is one reached through a relay: it
  // serves. Another circuit would be one more for the relay to carry, each living until its
  // limit (the host dials every address it knows of the peer, the circuits too, so no direct
  // address is tried alone either: that waits until the relayed connection has ended).
  if (relayed_counts && AnyCircuit(usable)) {
    return host->ConnectSince(id, usable, deadline, libp2p::Clock::now() - relayed_reuse);
  }
  return host->Connect(id, usable, deadline, false);
}

}  // namespace zelk::p2pnet
