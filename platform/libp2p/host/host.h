// The libp2p host: listens and dials over TCP, upgrading every TCP connection with Noise and
// yamux, and over QUIC v1 (when allowed), whose connections come secured and multiplexed;
// keeps a peerstore, runs stream handlers by protocol id, and applies the connection manager
// and the resource limits.
//
// Threads: one per accept loop, one per connection in its upgrade (at most
// ResourceLimits::conns_inbound, and handshakes_per_ip from one address: more wait for a turn
// without one, HandshakeGate), one per connection's
// stream loop, and one per inbound stream while its protocol is negotiated and its handler
// runs: the stream scopes of ResourceLimits bound those, and a stream over a limit is reset at
// once without a thread.
//
// Lifetime: New gives a shared host; its listener, connection and stream threads hold it
// until Close, which the owner must call: it ends listeners, connections and streams. All
// methods are safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/mutex.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/host/conn_manager.h"
#include "platform/libp2p/host/dial_sync.h"
#include "platform/libp2p/host/handshake_gate.h"
#include "platform/libp2p/host/peerstore.h"
#include "platform/libp2p/host/protected_peers.h"
#include "platform/libp2p/host/resource_limits.h"
#include "platform/libp2p/host/resource_manager.h"
#include "platform/libp2p/host/stream.h"
#include "platform/libp2p/host/upgrader.h"
#include "platform/libp2p/host/worker_threads.h"
#include "platform/libp2p/muxed_conn.h"

namespace zelk::libp2p {

namespace tcp {
class TcpListener;
}
namespace quic {
class QuicListener;
class QuicTransport;
}  // namespace quic

struct HostConfig {
  PrivateKey identity = PrivateKey::GenerateEd25519();
  // TCP (/ip4|ip6/<addr>/tcp/<port>) and QUIC (/ip4|ip6/<addr>/udp/<port>/quic-v1)
  // multiaddresses; port 0 picks a free port.
  std::vector<std::string> listen_addrs;
  // QUIC v1 listen addresses and dials; without it a QUIC address has "no transport".
  bool allow_quic = true;
  ConnManagerLimits conn_manager;
  ResourceLimits resources;
  std::chrono::milliseconds dial_timeout = std::chrono::seconds(15);
  // The upgrade of a connection (multistream, Noise, multistream, yamux): a few round trips,
  // so an honest peer needs far less; a silent one gives up its slot when it passes.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(15);
  // The protocol negotiation of a stream.
  std::chrono::milliseconds negotiate_timeout = std::chrono::seconds(60);
};

using StreamHandler = std::function<void(std::shared_ptr<Stream>)>;
// Dials an address that runs through a relay ("/p2p-circuit" in it) to the peer; the result
// is upgraded by the host like any outbound connection and marked limited.
using CircuitDialer = std::function<core::Result<std::unique_ptr<RawConn>>(
    const PeerId& peer, const std::string& addr, Deadline deadline)>;
// Called once for each new connection, after its upgrade, on a thread of its own.
using ConnectedHandler = std::function<void(const PeerId& peer, const std::string& remote_addr)>;

class Host : public std::enable_shared_from_this<Host> {
 public:
  // Listens on every address. Errors: the listeners' ("listen %s: %s"), and "no transport for
  // %s" for a QUIC address when QUIC is not allowed.
  [[nodiscard]] static core::Result<std::shared_ptr<Host>> New(HostConfig config);
  ~Host();

  const PeerId& ID() const { return id_; }
  const PrivateKey& Identity() const { return config_.identity; }
  // The listen addresses with their bound ports; an unspecified IP (0.0.0.0, ::) is
  // replaced by the addresses of the machine's interfaces of that family.
  std::vector<std::string> Addrs() const;
  // The listen addresses with their bound ports as the listeners hold them, an unspecified IP
  // kept: what a socket that leaves from a listen port binds to (an interface's own address
  // could reach only what that interface reaches; loopback's nothing outside).
  std::vector<std::string> ListenAddrs() const;
  Peerstore& peerstore() { return peerstore_; }

  void SetStreamHandler(const std::string& protocol, StreamHandler handler);
  void RemoveStreamHandler(const std::string& protocol);
  // The protocol ids with a handler, sorted.
  std::vector<std::string> Protocols() const;
  void OnProtocolsChanged(std::function<void()> fn);
  void OnConnected(ConnectedHandler fn);

  // Ensures a connection to the peer, dialling the given addresses (and then the
  // peerstore's) in order; the first that completes wins. An existing connection counts,
  // a limited one only when `limited_counts`. While a dial to the peer is in flight, Connect
  // waits for it and takes its outcome, dialling again itself only when that dial gave a
  // limited connection that does not count. Circuit addresses go through the circuit
  // dialler (without one they fail with "no transport for %s", as QUIC addresses do when QUIC
  // is not allowed). Errors: "no addresses" and
  // "failed to dial %s: %w" (peer, last cause).
  [[nodiscard]] core::Status Connect(const PeerId& peer, const std::vector<std::string>& addrs,
                                     Deadline deadline, bool limited_counts = true);
  // Connect for a peer reached through a relay: a limited connection counts only when it was
  // opened at `limited_since` or later (a relay ends each circuit at its limit, so one near
  // its end is not given new streams), and so does the one a dial under way gives, which
  // Connects at the same moment share instead of each dialling a circuit of its own.
  [[nodiscard]] core::Status ConnectSince(const PeerId& peer, const std::vector<std::string>& addrs,
                                          Deadline deadline, Clock::time_point limited_since);
  // Opens a stream of the first protocol the peer accepts, on a direct connection when
  // there is one; a limited (relayed) connection, the newest, only with `allow_limited`. Errors:
  // Connect's, the muxer's, multistream's, "resource limit exceeded" (the host's, the peer's or
  // the agreed protocol's outbound streams), and
  // "limited connection to %s" (only a relayed connection, not allowed).
  [[nodiscard]] core::Result<std::shared_ptr<Stream>> NewStream(
      const PeerId& peer, const std::vector<std::string>& protocols, Deadline deadline,
      bool allow_limited = false);
  // Upgrades a connection that came neither from the host's listeners nor from its dialler
  // (a relayed circuit, a hole-punched TCP connection) and adds it. `role`: kOutbound runs
  // the secure handshake as its initiator, checking `expected` when given. Result: the
  // remote peer the handshake proved. Errors: the upgrade's, "resource limit exceeded", and
  // kClosed after Close.
  [[nodiscard]] core::Result<PeerId> AddConnection(std::unique_ptr<RawConn> raw, Direction role,
                                           const PeerId* expected, bool limited);
  void SetCircuitDialer(CircuitDialer dialer);
  // Whether a connection to the peer runs that is not limited.
  bool IsConnected(const PeerId& peer) const;
  // The remote addresses of the open connections to the peer, direct ones first.
  std::vector<std::string> ConnAddrs(const PeerId& peer) const;
  // When the newest open limited connection to the peer was opened; none when none is open.
  std::optional<Clock::time_point> LimitedConnOpened(const PeerId& peer) const;
  std::vector<PeerId> ConnectedPeers() const;
  size_t NumConnections() const;
  void ClosePeer(const PeerId& peer);
  // The connection manager's protections (ProtectedPeers): a protected peer's connections are
  // never trimmed.
  void Protect(const PeerId& peer, const std::string& tag) { protected_.Protect(peer, tag); }
  bool Unprotect(const PeerId& peer, const std::string& tag) {
    return protected_.Unprotect(peer, tag);
  }
  bool IsProtected(const PeerId& peer, const std::string& tag = "") const {
    return protected_.IsProtected(peer, tag);
  }
  const ResourceManager& resources() const { return resources_; }
  // Stops listening, closes every connection, ends the handshakes of dials in progress (they
  // fail, as do Connect and NewStream from now on) and waits for the host's threads: the accept
  // loops, the connections' stream loops, the stream handlers and the connection observers.
  // A handler or observer still running holds Close up until it returns, so none may wait on
  // what the caller of Close holds.
  void Close();

 private:
  struct Conn;
  explicit Host(HostConfig config);
  void AcceptLoop(tcp::TcpListener* listener);
  void QuicAcceptLoop(quic::QuicListener* listener);
  // Dials the peerstore's addresses of `peer` in order until one connects (Connect's errors).
  [[nodiscard]] core::Status DialPeer(const PeerId& peer, Deadline deadline);
  // Dials one address (TCP, a circuit or QUIC) and upgrades the connection when its
  // transport needs it; `limited` tells a relayed connection.
  [[nodiscard]] core::Result<std::unique_ptr<MuxedConn>> DialAddr(const PeerId& peer,
                                                                 const std::string& addr,
                                                                 Deadline deadline,
                                                                 bool* limited);
  // Upgrades an accepted connection and adds it, then the connections of its address that
  // the gate gives this thread's turn to.
  void HandleInbound(std::shared_ptr<HandshakeGate::Pending> conn);
  // Closes a waiting or refused connection (one without a thread), gives back its inbound slot
  // and forgets it.
  void DropHandshake(const HandshakeGate::Pending& conn);
  std::shared_ptr<Conn> AddConn(std::unique_ptr<MuxedConn> muxed, Direction dir,
                                bool limited = false);
  core::Result<std::unique_ptr<RawConn>> DialRaw(const PeerId& peer, const std::string& addr,
                                                 Deadline deadline, bool* limited);
  void ServeConn(std::shared_ptr<Conn> conn);
  void ServeStream(std::shared_ptr<Conn> conn, std::shared_ptr<MuxedStream> stream);
  void RemoveConn(uint64_t id);
  void Trim();
  // A direct connection, else (with allow_limited) the newest limited one, else nullptr.
  std::shared_ptr<Conn> ConnTo(const PeerId& peer, bool allow_limited = true) const;
  // A direct connection, else the newest limited one opened at `limited_since` or later (none:
  // no limited one counts), else nullptr.
  std::shared_ptr<Conn> ConnSince(const PeerId& peer,
                                  std::optional<Clock::time_point> limited_since) const;
  [[nodiscard]] core::Status ConnectUnless(const PeerId& peer, const std::vector<std::string>& given,
                                           Deadline deadline,
                                           std::optional<Clock::time_point> limited_since);

  HostConfig config_;
  PeerId id_;
  std::unique_ptr<SecureTransport> security_;
  std::unique_ptr<StreamMuxer> muxer_;
  Upgrader upgrader_;
  Peerstore peerstore_;
  ResourceManager resources_;
  HandshakeGate gate_;
  ProtectedPeers protected_;
  DialSync dial_sync_;
  std::vector<std::shared_ptr<tcp::TcpListener>> listeners_;
  std::unique_ptr<quic::QuicTransport> quic_;
  std::vector<std::shared_ptr<quic::QuicListener>> quic_listeners_;

  mutable core::Mutex mu_;
  std::map<std::string, StreamHandler> handlers_ GUARDED_BY(mu_);
  CircuitDialer circuit_dialer_ GUARDED_BY(mu_);
  std::vector<std::function<void()>> protocol_observers_ GUARDED_BY(mu_);
  std::vector<ConnectedHandler> connected_observers_ GUARDED_BY(mu_);
  std::map<uint64_t, std::shared_ptr<Conn>> conns_ GUARDED_BY(mu_);
  uint64_t next_conn_id_ GUARDED_BY(mu_) = 1;
  bool closed_ GUARDED_BY(mu_) = false;
  // Connections whose upgrade runs (accepted ones on a worker thread, dialled ones on the
  // dialling thread): Close ends them, so their threads return at once.
  std::map<uint64_t, std::shared_ptr<RawConn>> handshakes_ GUARDED_BY(mu_);
  uint64_t next_handshake_id_ GUARDED_BY(mu_) = 1;
  // Every thread the host starts; Close waits for them.
  WorkerThreads workers_;
};

}  // namespace zelk::libp2p
