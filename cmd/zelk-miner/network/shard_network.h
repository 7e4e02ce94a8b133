// Seam: the libp2p shard network that serves and accepts shards beside HTTP. Started only with
// -p2p-listen.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/network/shard_discovery.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/eth/private_key.h"

namespace zelk::miner {

class Miner;

struct P2PSettings {
  std::string listen, quic_listen;
  bool enable_quic = false;
  std::vector<std::string> peers;
  std::string public_host, key_path, miner_addr;
  std::vector<std::string> relays;
  const eth::PrivateKey* priv = nullptr;  // the miner key, or none when -p2p-key names a file
  std::string wallet_peer_id;
  // Called with the peer id text and the announced addresses once the host runs.
  std::function<void(const std::string&, const std::vector<std::string>&)> on_ready;
  bool disable_upload = false;
};

class ShardNetwork {
 public:
  virtual ~ShardNetwork() = default;
  // The base58 peer id of the secp256k1 key.
  virtual core::Result<std::string> WalletPeerID(const eth::PrivateKey& key) = 0;
  // The QUIC listen address from -p2p-listen and -p2p-quic-listen.
  virtual core::Result<std::string> ResolveQUICListen(const std::string& listen,
                                                      const std::string& quic_listen) = 0;
  // Starts the host and its protocols over `miner`; gives the function that stops them.
  virtual core::Result<std::function<void()>> StartShardNetwork(const Context& ctx, Miner& miner,
                                                                const P2PSettings& settings) = 0;
};

class UploadRoutes;

// The shard network's task periods and time-outs.
struct ShardNetworkTimings {
  std::chrono::milliseconds relay_refresh = std::chrono::seconds(60);
  std::chrono::milliseconds announce = std::chrono::minutes(5);
  std::chrono::milliseconds routing_wait = std::chrono::seconds(30);
  std::chrono::milliseconds announce_timeout = std::chrono::seconds(30);
};

// The libp2p shard network whose protocols serve and take shards through the routes' intake
// (UploadRoutes::P2P; `routes` must not be null). `new_discovery` joins the DHT.
std::unique_ptr<ShardNetwork> NewShardNetwork(core::LogFn log,
                                              std::shared_ptr<UploadRoutes> routes,
                                              NewDiscoveryFn new_discovery,
                                              ShardNetworkTimings timings);

}  // namespace zelk::miner
