// A reservation on a circuit relay v2 relay: the relay then forwards circuits to this host
// over the connection the reservation was made on, until the reservation expires or that
// connection ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/libp2p/host/host.h"

namespace zelk::libp2p::relay {

// The connection manager's tag under which a relay holding our reservation is protected.
inline constexpr std::string_view kReservationTag = "relay-reservation";

struct Reservation {
  uint64_t expire_unix = 0;          // Unix seconds; 0: the relay gave none
  std::vector<std::string> addrs;    // the relay's own addresses, as it reports them
  uint32_t limit_duration_s = 0;     // a circuit's time limit; 0: none
  uint64_t limit_data = 0;           // a circuit's byte limit each way; 0: none
};

// Connects to the relay (the given addresses, then the peerstore's) and sends RESERVE on a
// hop stream. A granted reservation protects the relay's connection from the connection
// manager (kReservationTag), since trimming it would end the reservation; a refused one takes
// that protection back. Errors: the host's, the stream's, UnexpectedMessageError for an
// answer that is not STATUS, ReservationRefusedError for a status other than OK,
// MalformedMessageError for an OK without its reservation.
[[nodiscard]] core::Result<Reservation> Reserve(Host& host, const PeerId& relay,
                                                const std::vector<std::string>& relay_addrs,
                                                Deadline deadline);

}  // namespace zelk::libp2p::relay
