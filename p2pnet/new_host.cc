/*
 * Builds the libp2p host and attaches its services. NewHost puts the identity key, the checked
 * listen addresses and the limits into a config, creates the host from it, then starts identify
 * and ping, and the relay client and hole punching when asked. Callbacks link these services to
 * one another, and the returned P2PHost holds shared pointers to them.
 */
#include "p2pnet/new_host.h"

#include "p2pnet/identity_key.h"
#include "p2pnet/listen_addr.h"
#include "p2pnet/punch_addrs.h"
#include "platform/core/status_macros.h"
#include "platform/libp2p/ping/ping.h"

namespace zelk::p2pnet {
libp2p::ResourceLimits HostResourceLimits() {
  libp2p::ResourceLimits limits;
  limits.streams = 8192;
  limits.streams_inbound = 4096;
  limits.streams_outbound = 4096;
  limits.conns = 1024;
  limits.conns_inbound = 512;
  limits.conns_outbound = 512;
  return limits;
}

core::Result<P2PHost> NewHost(const NewHostOptions& options) {
  libp2p::HostConfig config;
  if (options.key != nullptr) {
    config.identity = *options.key;
  } else {
    ASSIGN_OR_RETURN(config.identity, LoadOrCreateKey(options.key_path));
  }
  std::vector<std::string> listen = options.listen_addrs;
  if (listen.empty()) listen.emplace_back(kDefaultListenAddr);
  // The default address goes through the same check. The first address refused ends the call
  // before a host exists.
  for (const std::string& addr : listen) {
    RETURN_IF_ERROR(ValidateListenAddr(addr, options.allow_quic));
    config.listen_addrs.push_back(addr);
  }
  config.allow_quic = options.allow_quic;
  config.conn_manager = libp2p::ConnManagerLimits{64, 128, std::chrono::seconds(60)};
  config.resources = HostResourceLimits();
  auto host = libp2p::Host::New(std::move(config));
  if (!host) return core::Fail(core::Error::Wrap("libp2p host", host.error()));
  P2PHost out;
  out.host = std::move(*host);
  out.identify = libp2p::identify::IdentifyService::Start(out.host, "zelk-miner");
  libp2p::ping::RegisterPing(*out.host);
  if (options.enable_relay) out.relay = libp2p::relay::RelayClient::Enable(out.host);
  if (options.enable_hole_punching) {
    // Weak pointers keep the callback from prolonging the life of the host or the identify
    // service. Without the host it gives no addresses; without identify it only lacks the observed
    // ones.
    std::weak_ptr<libp2p::Host> weak = out.host;
    std::weak_ptr<libp2p::identify::IdentifyService> identify = out.identify;
    libp2p::dcutr::Options hp;
    // The list is worked out at each call, so it follows addresses and observations that change
    // after start-up.
    hp.own_addrs = [weak, identify, public_host = options.public_host] {
      auto h = weak.lock();
      if (h == nullptr) return std::vector<std::string>{};
      auto id = identify.lock();
      return PunchAddrs(h->Addrs(), public_host,
                        id ? id->ConfirmedObservedHosts() : std::vector<std::string>{});
    };
    out.holepunch = libp2p::dcutr::HolePunchService::Start(out.host, std::move(hp));
    // This needs the relay client made above; with hole punching alone, no inbound circuit is
    // hooked up here.
    if (out.relay) {
      std::weak_ptr<libp2p::dcutr::HolePunchService> punch = out.holepunch;
      out.relay->OnInboundCircuit([punch](const libp2p::PeerId& peer) {
        // The side that accepted the relayed connection starts the upgrade.
        if (auto p = punch.lock()) p->InitiateInBackground(peer);
      });
    }
  }
  return out;
}

}  // namespace zelk::p2pnet
