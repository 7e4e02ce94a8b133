// The host's resource limits, in the scopes of libp2p's resource manager: the whole host
// (system), each remote peer, and each protocol id; and the accepted connections still in their
// upgrade from one remote IP. A stream counts in the system and peer scopes from the moment it
// is opened or accepted, and in its protocol's scope once the protocol is agreed on.
#pragma once

#include <cstddef>

namespace zelk::libp2p {

struct ResourceLimits {
  // System scope.
  size_t conns = 1024, conns_inbound = 512, conns_outbound = 512;
  size_t streams = 8192, streams_inbound = 4096, streams_outbound = 4096;
  // Peer scope, over all connections to one peer: one peer holds a small share of the host's
  // inbound streams, so it cannot crowd out the others.
  size_t peer_streams_inbound = 256, peer_streams_outbound = 512;
  // Protocol scope, over all peers: one busy protocol leaves half of the host's inbound
  // streams to the others (ping, identify, the DHT).
  size_t protocol_streams_inbound = 2048, protocol_streams_outbound = 4096;
  // Inbound connections that run their upgrade at once, per remote IP, each on a thread, and
  // those that wait for a turn (no thread; each holds an inbound slot). Past them, a new
  // connection takes the place of the oldest of its address that has sent nothing, or is
  // closed (HandshakeGate), so silent connections from one address cannot take every slot nor
  // lock out the honest peers behind that address.
  size_t handshakes_per_ip = 8;
  size_t handshake_queue_per_ip = 256;
};

enum class Direction { kInbound, kOutbound };

}  // namespace zelk::libp2p
