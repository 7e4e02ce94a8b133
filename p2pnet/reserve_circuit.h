// A reservation on a circuit relay and the address under which this host can then be dialled
// through it.
#pragma once

#include <string>
#include <vector>

#include "platform/libp2p/host/host.h"

namespace zelk::p2pnet {

inline constexpr auto kReserveTimeout = std::chrono::seconds(30);

// The circuit address for a reservation on `relay` given the relay's addresses:
// "<first relay address, trimmed, its /p2p/<relay> suffix removed>/p2p/<relay>/p2p-circuit/p2p/<self>"
// when that first address is not empty and holds no p2p-circuit, else the short
// "/p2p/<relay>/p2p-circuit/p2p/<self>". Errors: the multiaddress parser's (short form only).
[[nodiscard]] core::Result<std::string> CircuitAddrFor(const std::string& relay,
                                                       const std::vector<std::string>& relay_addrs,
                                                       const std::string& self);

// Reserves a slot on the relay within kReserveTimeout (or `deadline` when earlier) and gives
// the circuit address. The reservation's expiry is not kept: callers repeat the reservation.
// Errors: "p2pnet: host is required", "p2pnet: relay peer id is required", the peer id
// parser's, "p2pnet: a host cannot reserve on itself", "reserve on relay %s: %w".
[[nodiscard]] core::Result<std::string> ReserveCircuit(libp2p::Deadline deadline,
                                                       libp2p::Host* host,
                                                       const std::string& relay,
                                                       const std::vector<std::string>& relay_addrs);

}  // namespace zelk::p2pnet
