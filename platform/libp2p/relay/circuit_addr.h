// Circuit addresses: "<relay transport>/p2p/<relay>/p2p-circuit/p2p/<destination>", where the
// relay transport may be empty ("/p2p/<relay>/p2p-circuit/p2p/<destination>") and the
// destination suffix may be left out where the peer is known from elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p::relay {

struct CircuitAddr {
  std::string relay_transport;       // the relay's transport address, or empty
  PeerId relay;
  std::optional<PeerId> destination;
};

// Errors: the multiaddress parser's, "%s is not a circuit address" (no p2p-circuit, or
// something after the destination), "%s: the relay's peer id is missing" (no /p2p/ just
// before /p2p-circuit).
[[nodiscard]] core::Result<CircuitAddr> ParseCircuitAddr(std::string_view addr);

}  // namespace zelk::libp2p::relay
