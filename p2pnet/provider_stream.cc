#include "p2pnet/provider_stream.h"

#include "p2pnet/connect_peer.h"

namespace zelk::p2pnet {

core::Result<std::shared_ptr<libp2p::Stream>> OpenProviderStream(
    libp2p::Deadline deadline, libp2p::Host* host, const std::string& peer,
    const std::vector<std::string>& addrs, std::string_view protocol) {
  auto id = libp2p::PeerId::Parse(peer);
  if (!id) return core::Fail(id.error());
  if (host == nullptr || host->ConnAddrs(*id).empty()) {
    if (auto st = ConnectPeer(deadline, host, peer, addrs); !st) {
      return core::Fail(core::Error::Wrap("connect " + peer, st.error()));
    }
  }
  auto s = host->NewStream(*id, {std::string(protocol)}, deadline, true);
  if (!s) return core::Fail(s.error());
  (*s)->SetDeadline(deadline);
  return *s;
}

}  // namespace zelk::p2pnet
