#include "p2pnet/provider_stream.h"

#include <optional>

#include "p2pnet/connect_peer.h"
#include "p2pnet/self_circuits.h"

namespace zelk::p2pnet {

core::Result<std::shared_ptr<libp2p::Stream>> OpenProviderStream(
    libp2p::Deadline deadline, libp2p::Host* host, const std::string& peer,
    const std::vector<std::string>& addrs, std::string_view protocol,
    std::chrono::milliseconds relayed_reuse) {
  auto id = libp2p::PeerId::Parse(peer);
  if (!id) return core::Fail(id.error());
  const bool circuits = AnyCircuit(addrs);
  // A relayed connection near its limit is left to end: a fresh circuit is dialled instead.
  const std::optional<libp2p::Clock::time_point> relayed =
      host != nullptr ? host->LimitedConnOpened(*id) : std::nullopt;
  const bool running =
      host != nullptr && (host->IsConnected(*id) ||
                          (relayed && (!circuits || libp2p::Clock::now() - *relayed < relayed_reuse)));
  core::Result<std::shared_ptr<libp2p::Stream>> s = core::Fail("no connection");
  if (running) {
    s = host->NewStream(*id, {std::string(protocol)}, deadline, true);
  } else if (circuits) {
    // One circuit for the streams asked at once (ConnectPeer shares the dial).
    if (auto st = ConnectPeer(deadline, host, peer, addrs, true, relayed_reuse); !st) {
      return core::Fail(core::Error::Wrap("connect " + peer, st.error()));
    }
    s = host->NewStream(*id, {std::string(protocol)}, deadline, true);
  }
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
