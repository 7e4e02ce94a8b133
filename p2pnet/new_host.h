// The shard network's libp2p host: TCP with Noise and yamux, and QUIC v1 when allowed, with
// the fixed settings of the network (yamux with the 120 s connection write time-out, the
// connection manager at 64/128 with a 60 s grace period, the system-wide limits of
// HostResourceLimits), identify and ping.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/host/host.h"
#include "platform/libp2p/dcutr/holepunch.h"
#include "platform/libp2p/identify/identify_service.h"
#include "platform/libp2p/relay/relay_client.h"

namespace zelk::p2pnet {

struct NewHostOptions {
  std::string key_path;
  std::vector<std::string> listen_addrs;      // empty: kDefaultListenAddr
  const libp2p::PrivateKey* key = nullptr;    // when set, used instead of key_path
  bool enable_relay = false;
  bool enable_hole_punching = false;
  bool allow_quic = false;
  // The public IPv4 host of the announced addresses (AnnounceAddrs), which hole punching sends;
  // without one, hole punching sends the host's addresses under the IPs its peers observe
  // (PunchAddrs).
  std::string public_host = {};
};

// The host's system scope: streams 8192 (4096 each way), connections 1024 (512 each way).
libp2p::ResourceLimits HostResourceLimits();

struct P2PHost {
  std::shared_ptr<libp2p::Host> host;
  std::shared_ptr<libp2p::identify::IdentifyService> identify;
  std::shared_ptr<libp2p::relay::RelayClient> relay;  // with enable_relay only
  std::shared_ptr<libp2p::dcutr::HolePunchService> holepunch;  // with enable_hole_punching only
  // Closes the host (its listeners, connections and streams), then waits for the hole
  // punching attempts and identify pushes, which the closed host ends at once.
  void Close() const {
    if (host) host->Close();
    if (holepunch) holepunch->Close();
    if (relay) relay->Close();
    if (identify) identify->Close();
  }
};

// Listens on every address: TCP ones, and with allow_quic QUIC ones as well. A host that
// serves both transports lists a TCP address and its QUIC twin:
//   options.listen_addrs = {tcp, QUICListenAddr(tcp).value()}; options.allow_quic = true;
// (port 0 in the TCP address gives a QUIC twin on a free UDP port of its own). With
// allow_quic the host dials QUIC addresses whether or not it listens on one; without it, it
// dials none (a peer's QUIC address has no transport, its TCP address is dialled instead).
// Errors: LoadOrCreateKey's unchanged, the first ValidateListenAddr failure, and
// "libp2p host: %w" (a listener that cannot be opened). Hole punching runs over the relay
// client's inbound circuits and sends PunchAddrs: the host's public announced addresses, or
// those its peers observe.
[[nodiscard]] core::Result<P2PHost> NewHost(const NewHostOptions& options);

}  // namespace zelk::p2pnet
