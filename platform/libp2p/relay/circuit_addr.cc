/*
 * Splits a circuit multiaddress at its first p2p-circuit component into relay transport, relay id
 * and optional destination, and refuses other shapes.
 */
#include "platform/libp2p/relay/circuit_addr.h"

#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"

namespace zelk::libp2p::relay {

core::Result<CircuitAddr> ParseCircuitAddr(std::string_view text) {
  ASSIGN_OR_RETURN(auto ma, encoding::Multiaddr::Parse(text));
  const auto& c = ma.components();
  // The component count stands for "no p2p-circuit found".
  size_t circuit = c.size();
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i].protocol->code == encoding::kProtoP2pCircuit) {
      circuit = i;
      break;
    }
  }
  const std::string shown(text);
  if (circuit == c.size()) return core::Fail(shown + " is not a circuit address");
  if (circuit == 0 || c[circuit - 1].protocol->code != encoding::kProtoP2p) {
    return core::Fail(shown + ": the relay's peer id is missing");
  }
  ASSIGN_OR_RETURN(auto relay, PeerId::FromBytes(c[circuit - 1].value));
  CircuitAddr out{"", std::move(relay), std::nullopt};
  // Stops before the relay's own p2p component. For ip4, tcp, p2p, p2p-circuit, p2p the circuit
  // index is 3, so components 0 and 1 form the transport, 2 is the relay, and rest is 5 - 3 - 1 =
  // 1, the destination.
  for (size_t i = 0; i + 1 < circuit; ++i) {
    out.relay_transport += "/" + std::string(c[i].protocol->name);
    if (c[i].protocol->size != encoding::ValueSize::kNone) {
      out.relay_transport += "/" + c[i].ValueText();
    }
  }
  const size_t rest = c.size() - circuit - 1;
  if (rest == 1 && c[circuit + 1].protocol->code == encoding::kProtoP2p) {
    ASSIGN_OR_RETURN(auto dest, PeerId::FromBytes(c[circuit + 1].value));
    out.destination = std::move(dest);
  } else if (rest != 0) {
    return core::Fail(shown + " is not a circuit address");
  }
  return out;
}

}  // namespace zelk::libp2p::relay
