// The client side of the shard fetch protocol "/ostrel/shard/1.0.0": one shard read from a
// provider over libp2p, directly or through a relay's circuit (a miner behind a NAT), and
// checked against the hash it was asked for.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "p2pnet/shard_messages.h"
#include "platform/core/bytes.h"
#include "platform/libp2p/host/host.h"

namespace zelk::p2pnet {

// Connects with ConnectPeer (circuit addresses through the host's relay client), sends the
// request on a stream (a relayed connection allowed) and reads the status and at most
// kMaxShardSize bytes, all under `deadline`. Errors: "p2pnet: shard request needs a hash",
// "connect %s: %w" (peer, ConnectPeer's), the stream's, "shard peer %s: status %d" (a status
// other than ok), "shard from %s exceeds %d bytes", "shard peer %s: %w" (VerifyShard's).
// `gone`, when given, is asked every kReadGoneCheck once the stream is open: when it says
// nobody waits for the shard any more the stream is reset, so the provider's stream for it
// ends at once, and the read fails with "shard peer %s: the client has gone".
[[nodiscard]] core::Result<core::Bytes> FetchShardP2P(libp2p::Deadline deadline,
                                                      libp2p::Host* host, const std::string& peer,
                                                      const std::vector<std::string>& addrs,
                                                      const ShardRequest& request,
                                                      const std::function<bool()>& gone = nullptr);

inline constexpr std::chrono::milliseconds kReadGoneCheck{100};

}  // namespace zelk::p2pnet
