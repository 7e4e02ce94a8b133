// The circuit relay v2 client of a host: it answers the relay's stop streams (a peer dialling
// this host through a relay it holds a reservation on) and dials peers through "/p2p-circuit"
// addresses. Both kinds of relayed connection are upgraded with the host's secure channel and
// muxer and marked limited.
//
//   auto client = relay::RelayClient::Enable(host);           // once per host
//   auto r = relay::Reserve(*host, relay_id, relay_addrs, deadline);
//   host->Connect(dest, {"/ip4/.../tcp/4001/p2p/<relay>/p2p-circuit/p2p/<dest>"}, deadline);
//   host->NewStream(dest, {protocol}, deadline, /*allow_limited=*/true);
#pragma once

#include <functional>
#include <memory>

#include "platform/core/mutex.h"
#include "platform/libp2p/host/host.h"

namespace zelk::libp2p::relay {

// Called after a relayed connection from `peer` was accepted and upgraded (the hook that
// starts hole punching), on the stop stream's thread.
using InboundCircuitHandler = std::function<void(const PeerId& peer)>;

class RelayClient {
 public:
  // Installs the stop handler and the host's circuit dialler.
  static std::shared_ptr<RelayClient> Enable(const std::shared_ptr<Host>& host);
  void OnInboundCircuit(InboundCircuitHandler fn);
  // Removes the stop handler and the dialler.
  void Close();

 private:
  explicit RelayClient(std::weak_ptr<Host> host) : host_(std::move(host)) {}
  void HandleStop(std::shared_ptr<Stream> s);
  std::weak_ptr<Host> host_;
  core::Mutex mu_;
  InboundCircuitHandler on_inbound_ GUARDED_BY(mu_);
};

// Opens a circuit to `dest` through the relay named by a circuit address (its relay
// transport, when present, is dialled first): CONNECT on a hop stream, then the stream's
// bytes. Errors: ParseCircuitAddr's, "%s names %s, not %s" (a destination in the address that
// is not `dest`), the host's, the stream's, UnexpectedMessageError, CircuitRefusedError.
[[nodiscard]] core::Result<std::unique_ptr<RawConn>> DialCircuit(Host& host, const PeerId& dest,
                                                                 const std::string& addr,
                                                                 Deadline deadline);

}  // namespace zelk::libp2p::relay
