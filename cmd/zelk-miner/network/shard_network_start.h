// The miner's shard network once its protocol callbacks are known: the host with the wallet
// identity, the fetch, upload and batch servers, the DHT, the relay reservations and the announced
// addresses, and the two tasks that keep them fresh (relay refresh every 60 s, provider
// announcement every 5 minutes when bootstrap peers are given).
#pragma once

#include <chrono>
#include <functional>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/network/shard_discovery.h"
#include "cmd/zelk-miner/network/shard_network.h"
#include "p2pnet/batch_protocol.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_upload.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

struct ShardNetworkDeps {
  p2pnet::ShardFetcher fetch;
  p2pnet::UploadHandler upload;
  p2pnet::UploadAuthorizer authorize;  // may be empty
  // The batch protocol's co-signature (served with the upload protocol); may be empty.
  p2pnet::BatchHandler sign_batch;
  NewDiscoveryFn new_discovery;
  core::LogFn log;
  ShardNetworkTimings timings;
};

// An empty (blank) listen address starts nothing and gives a stop function that does nothing.
// Errors: ParsePeerAddrs's, "QUIC is enabled but no QUIC listen address was resolved",
// "p2p host: %w", "p2p identity %s does not match miner wallet identity %s",
// "p2p shard server: %w", "p2p upload server: %w", "p2p discovery: %w"; a failure leaves
// nothing running. The stop function closes the DHT, the servers and the host, and ends the
// two tasks (which also end with `ctx`). The calls to relays and DHT peers (the reservations,
// the DHT join, the routing wait, the announcements) end as soon as `ctx` ends or the stop
// function runs, however long their peers take to answer.
[[nodiscard]] core::Result<std::function<void()>> StartShardNetworkWith(
    const Context& ctx, const P2PSettings& settings, ShardNetworkDeps deps);

// The QUIC listen address: the explicit one, trimmed, when not blank; else the QUIC twin of
// the TCP listen address. Errors: QUICListenAddr's, "p2p QUIC needs -p2p-listen or
// -p2p-quic-listen".
[[nodiscard]] core::Result<std::string> ResolveQUICListenAddr(const std::string& listen,
                                                              const std::string& quic_listen);

// The base58 peer id of the wallet key as a libp2p secp256k1 identity.
[[nodiscard]] core::Result<std::string> PeerIDOfWalletKey(const eth::PrivateKey& key);

}  // namespace zelk::miner
