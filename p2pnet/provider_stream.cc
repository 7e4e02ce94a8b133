#include "p2pnet/provider_stream.h"

#include "p2pnet/connect_peer.h"

namespace zelk::p2pnet {

core::Result<std::shared_ptr<libp2p::Stream>> OpenProviderStream(
    libp2p::Deadline deadline, libp2p::Host* host, const std::string& peer,
    const std::vector<std::string>& addrs, std::string_view protocol) {
  auto id = libp2p::PeerId::Parse(peer);
  if (!id) return core::Fail(id.error());
  const bool running = host != nullptr && !host->ConnAddrs(*id).empty();
  auto s = running ? host->NewStream(*id, {std::string(protocol)}, deadline, true)
                   : core::Result<std::shared_ptr<libp2p::Stream>>(core::Fail("no connection"));
  if (!s) {
    // None, or one that ended meanwhile (a relay's circuit lives two minutes): dial again.
    if (auto st = ConnectPeer(deadline, host, peer, addrs, /*relayed_counts=*/false); !st) {
      return core::Fail(core::Error::Wrap("connect " + peer, st.error()));
    }
    s = host->NewStream(*id, {std::string(protocol)}, deadline, true);
  }
  if (!s) return core::Fail(s.error());
  (*s)->SetDeadline(deadline);
  return *s;
}

}  // namespace zelk::p2pnet
