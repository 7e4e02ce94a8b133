// Ping "/ipfs/ping/1.0.0": the dialler sends 32 random bytes, the listener echoes them; a
// stream carries any number of rounds.
#pragma once

#include <chrono>
#include <memory>

#include "platform/libp2p/host/host.h"

namespace zelk::libp2p::ping {

inline constexpr std::string_view kPingProtocol = "/ipfs/ping/1.0.0";
inline constexpr size_t kPingSize = 32;

// Registers the echo handler on the host.
void RegisterPing(Host& host);
// One round trip. Errors: the stream's, and "ping: wrong payload".
[[nodiscard]] core::Result<std::chrono::nanoseconds> Ping(Host& host, const PeerId& peer,
                                                          Deadline deadline);

}  // namespace zelk::libp2p::ping
