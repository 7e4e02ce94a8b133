/*
 * Carries out the client's side of relayed connections, inbound and outbound. Enable gives the
 * host two callbacks: one answers stop streams, the other dials circuits over hop streams. Either
 * way a short exchange under a deadline must end in OK; then the deadline is lifted and the stream
 * becomes a CircuitConn. The callbacks and the client hold only weak pointers, so they keep
 * neither the host nor the client alive.
 */
#include "platform/libp2p/relay/relay_client.h"

#include "platform/core/status_macros.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/relay/circuit_addr.h"
#include "platform/libp2p/relay/circuit_conn.h"
#include "platform/libp2p/relay/errors.h"
#include "platform/libp2p/relay/messages.h"

namespace zelk::libp2p::relay {
namespace {

// The stop exchange is a single message each way.
constexpr auto kStopTimeout = std::chrono::seconds(15);

pb::StopMessage StopStatus(pb::Status status) {
  pb::StopMessage m;
  m.Type = pb::StopMessage_Type::STATUS;
  m.Status = status;
  return m;
}

}  // namespace

std::string CircuitRemoteAddr(const Stream& relay_stream) {
  return relay_stream.RemoteAddr() + "/p2p/" + relay_stream.RemotePeer().ToString() +
         "/p2p-circuit";
}

std::shared_ptr<RelayClient> RelayClient::Enable(const std::shared_ptr<Host>& host) {
  std::shared_ptr<RelayClient> client(new RelayClient(host));
  // The caller must keep the returned client: once it is gone, stop streams find nothing to lock
  // and get no answer. The dialler needs only the host and goes on working until Close.
  std::weak_ptr<RelayClient> weak = client;
  host->SetStreamHandler(std::string(kStopProtocol), [weak](std::shared_ptr<Stream> s) {
    if (auto c = weak.lock()) c->HandleStop(std::move(s));
  });
  std::weak_ptr<Host> weak_host = host;
  host->SetCircuitDialer([weak_host](const PeerId& peer, const std::string& addr,
                                     Deadline deadline) -> core::Result<std::unique_ptr<RawConn>> {
    auto h = weak_host.lock();
    if (h == nullptr) return core::Fail(ClosedError());
    return DialCircuit(*h, peer, addr, deadline);
  });
  return client;
}

void RelayClient::OnInboundCircuit(InboundCircuitHandler fn) {
  core::MutexLock lock(mu_);
  on_inbound_ = std::move(fn);
}

void RelayClient::Close() {
  if (auto h = host_.lock()) {
    h->RemoveStreamHandler(std::string(kStopProtocol));
    h->SetCircuitDialer(nullptr);
  }
}

void RelayClient::HandleStop(std::shared_ptr<Stream> s) {
  auto host = host_.lock();
  if (host == nullptr) return;
  // One deadline covers both the request and the reply.
  s->SetDeadline(After(kStopTimeout));
  auto msg = ReadStop(*s);
  if (!msg) {
    // Only a message that arrived but did not decode gets a reply; after a stream error or a
    // timeout the stream is just reset.
    if (msg.error().Is(kMalformedMessage)) {
      (void)WriteStop(*s, StopStatus(pb::Status::MALFORMED_MESSAGE));  // best effort
    }
    s->Reset();
    return;
  }
  if (msg->Type != pb::StopMessage_Type::CONNECT) {
    (void)WriteStop(*s, StopStatus(pb::Status::UNEXPECTED_MESSAGE));  // best effort
    s->Reset();
    return;
  }
  if (!msg->Peer || !PeerId::FromBytes(msg->Peer->Id)) {
    (void)WriteStop(*s, StopStatus(pb::Status::MALFORMED_MESSAGE));  // best effort
    s->Reset();
    return;
  }
  // The OK must go out before the upgrade, because the bytes after it belong to the secure
  // handshake.
  if (!WriteStop(*s, StopStatus(pb::Status::OK))) {
    s->Reset();
    return;
  }
  // Otherwise the exchange's 15 seconds would also cut off the relayed connection.
  s->SetDeadline(std::nullopt);
  // Built first, since the stream is moved away in the next call.
  std::string remote = CircuitRemoteAddr(*s);
  // The connection belongs to the peer the secure handshake proves, whoever the relay named.
  auto peer = host->AddConnection(std::make_unique<CircuitConn>(std::move(s), std::move(remote)),
                                  Direction::kInbound, nullptr, true);
  if (!peer) return;
  // Copied under the lock and called outside it, so the handler may itself call OnInboundCircuit
  // without deadlocking on mu_.
  InboundCircuitHandler fn;
  {
    core::MutexLock lock(mu_);
    fn = on_inbound_;
  }
  if (fn) fn(*peer);
}

core::Result<std::unique_ptr<RawConn>> DialCircuit(Host& host, const PeerId& dest,
                                                   const std::string& addr, Deadline deadline) {
  ASSIGN_OR_RETURN(auto circuit, ParseCircuitAddr(addr));
  // An address without a destination is accepted for any peer. A mismatch is refused before the
  // relay is contacted.
  if (circuit.destination && !(*circuit.destination == dest)) {
    return core::Fail(addr + " names " + circuit.destination->ToString() + ", not " +
                      dest.ToString());
  }
  std::vector<std::string> relay_addrs;
  // With an empty transport the list stays empty, and Connect has only the relay's id to go by.
  if (!circuit.relay_transport.empty()) relay_addrs.push_back(circuit.relay_transport);
  RETURN_IF_ERROR(host.Connect(circuit.relay, relay_addrs, deadline, false));
  ASSIGN_OR_RETURN(auto s, host.NewStream(circuit.relay, {std::string(kHopProtocol)}, deadline));
  s->SetDeadline(deadline);
  pb::HopMessage req;
  req.Type = pb::HopMessage_Type::CONNECT;
  req.Peer.Emplace().Id = dest.bytes();
  // No CircuitConn owns the stream yet, so each failure from here on resets it explicitly.
  if (auto st = WriteHop(*s, req); !st) {
    s->Reset();
    return core::Fail(st.error());
  }
  auto answer = ReadHop(*s);
  if (!answer) {
    s->Reset();
    return core::Fail(answer.error());
  }
  // The type comes first because Status says something only in a STATUS message.
  if (answer->Type != pb::HopMessage_Type::STATUS) {
    s->Reset();
    return core::Fail(UnexpectedMessageError(static_cast<int32_t>(answer->Type)));
  }
  if (answer->Status != pb::Status::OK) {
    s->Reset();
    return core::Fail(CircuitRefusedError(answer->Status));
  }
  // The caller's deadline bounds the dialling, not the life of the connection that comes out of
  // it.
  s->SetDeadline(std::nullopt);
  std::string remote = CircuitRemoteAddr(*s);
  return std::unique_ptr<RawConn>(std::make_unique<CircuitConn>(std::move(s), std::move(remote)));
}

}  // namespace zelk::libp2p::relay
