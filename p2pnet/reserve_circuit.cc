/*
 * Reserves a slot on a relay and composes the address that leads to this host through it.
 * ReserveCircuit checks its arguments, makes the reservation and, once that succeeds, hands the
 * relay's id and addresses to CircuitAddrFor, which only builds and parses text.
 */
#include "p2pnet/reserve_circuit.h"

#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/relay/reserve.h"

namespace zelk::p2pnet {

core::Result<std::string> CircuitAddrFor(const std::string& relay,
                                         const std::vector<std::string>& relay_addrs,
                                         const std::string& self) {
  const std::string tail = "/p2p/" + relay + "/p2p-circuit/p2p/" + self;
  if (!relay_addrs.empty()) {
    std::string base(core::TrimSpace(relay_addrs.front()));
    const std::string own_suffix = "/p2p/" + relay;
    // The tail begins with the relay's id, so it is cut here to avoid naming it twice: for relay R
    // and self S, /ip4/<ip>/tcp/4001/p2p/R ends up as /ip4/<ip>/tcp/4001/p2p/R/p2p-circuit/p2p/S.
    if (base.ends_with(own_suffix)) base.resize(base.size() - own_suffix.size());
    const bool has_circuit = relay_addrs.front().find("/p2p-circuit") != std::string::npos;
    if (!base.empty() && !has_circuit) {
      const std::string full = base + tail;
      // A full address that does not parse is no error: the short form below is used, and the
      // relay's other addresses are not tried.
      if (encoding::Multiaddr::Parse(full)) return full;
    }
  }
  ASSIGN_OR_RETURN(auto ma, encoding::Multiaddr::Parse(tail));
  return ma.ToString();
}

core::Result<std::string> ReserveCircuit(libp2p::Deadline deadline, libp2p::Host* host,
                                         const std::string& relay,
                                         const std::vector<std::string>& relay_addrs) {
  if (host == nullptr) return core::Fail("p2pnet: host is required");
  if (relay.empty()) return core::Fail("p2pnet: relay peer id is required");
  ASSIGN_OR_RETURN(auto id, libp2p::PeerId::Parse(relay));
  if (id == host->ID()) return core::Fail("p2pnet: a host cannot reserve on itself");
  auto r = libp2p::relay::Reserve(*host, id, relay_addrs,
                                  libp2p::Earlier(deadline, libp2p::After(kReserveTimeout)));
  if (!r) return core::Fail(core::Error::Wrap("reserve on relay " + relay, r.error()));
  return CircuitAddrFor(relay, relay_addrs, host->ID().ToString());
}

}  // namespace zelk::p2pnet
