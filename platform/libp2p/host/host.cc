/*
 * Turns accepted and dialled sockets into authenticated, multiplexed connections and carries
 * streams between them and protocol handlers. An accepted TCP socket passes AcceptLoop, the
 * handshake gate and HandleInbound on its way to AddConn; a QUIC one goes there directly, and a
 * dial arrives through ConnectUnless, DialPeer and DialAddr. AddConn starts ServeConn, which hands
 * inbound streams to ServeStream, and RemoveConn undoes AddConn. The tables of connections,
 * handshakes and handlers share mu_; handlers and observers are copied under it and called after
 * it is released. A connection slot is reserved before a connection is registered and must be
 * given back once.
 */
#include "platform/libp2p/host/host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <thread>

#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/host/shared_raw_conn.h"
#include "platform/libp2p/multistream/multistream.h"
#include "platform/libp2p/noise/noise_transport.h"
#include "platform/libp2p/quic/quic_addr.h"
#include "platform/libp2p/quic/quic_transport.h"
#include "platform/libp2p/tcp/tcp_transport.h"
#include "platform/libp2p/yamux/session.h"

namespace zelk::libp2p {

// One registered connection. Threads hold it by shared_ptr, so muxed stays a valid object after
// RemoveConn has closed it and taken it out of conns_.
struct Host::Conn {
  // Stays 0 until AddConn registers the connection; real ids start at 1.
  uint64_t id;
  std::unique_ptr<MuxedConn> muxed;
  PeerId peer;
  std::string remote_addr;
  // Also names the resource slot the connection holds, which RemoveConn gives back by this
  // direction.
  Direction dir;
  Clock::time_point opened;
  bool limited;
};

namespace {

// The IP texts of the machine's interfaces of one family (AF_INET or AF_INET6).
std::vector<std::string> InterfaceIps(int family) {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // A failure yields an empty list, so Addrs then leaves out a wildcard listen address instead of
  // reporting an error.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs may list an interface without an address, hence the null test before the family
    // is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* src = family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    if (inet_ntop(family, src, text, sizeof text) == nullptr) continue;
    // Link-local IPv6 addresses need a zone to be dialled; they are not announced.
    if (family == AF_INET6 && std::string_view(text).starts_with("fe80")) continue;
    // An address can be listed more than once; the linear search keeps the first and preserves the
    // system's order.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

// The IP text of a connection's remote multiaddress, or the whole text when it has no IP.
std::string RemoteIp(const std::string& addr) {
  // The result is the key by which the gate groups connections, so the port must not be in it:
  // "/ip4/A/tcp/5001" and "/ip4/A/tcp/5002" both give "A". A text that does not parse or does not
  // start with an IP becomes a key of its own.
  auto ma = encoding::Multiaddr::Parse(addr);
  if (!ma || ma->empty()) return addr;
  const auto& first = ma->components()[0];
  if (first.protocol->code != encoding::kProtoIp4 && first.protocol->code != encoding::kProtoIp6) {
    return addr;
  }
  return first.ValueText();
}

core::Error NoTransportError(const std::string& addr) {
  return core::Error::New("no transport for " + addr);
}

}  // namespace

// The initialisers depend on the member order in the class: upgrader_ is given the objects behind
// security_ and muxer_, and gate_ is given resources_, so these must be declared first. The queue
// bound uses integer division: with conns_inbound 100 and handshake_queue_per_ip 64 it is min(64,
// 25) = 25, and with conns_inbound below 4 it is 0.
Host::Host(HostConfig config)
    : config_(std::move(config)),
      id_(PeerId::FromPublicKey(config_.identity.Public())),
      security_(std::make_unique<noise::NoiseTransport>(config_.identity)),
      muxer_(std::make_unique<yamux::YamuxMuxer>()),
      upgrader_(*security_, *muxer_),
      resources_(config_.resources),
      gate_(resources_,
            std::min(config_.resources.handshake_queue_per_ip, config_.resources.conns_inbound / 4),
            config_.handshake_timeout) {}

// Binds the whole address list before it starts a thread, so a failure on a later address only has
// listeners to close and no accept loop to stop.
core::Result<std::shared_ptr<Host>> Host::New(HostConfig config) {
  std::shared_ptr<Host> host(new Host(std::move(config)));
  if (host->config_.allow_quic) {
    ASSIGN_OR_RETURN(host->quic_, quic::QuicTransport::New(host->config_.identity));
  }
  for (const std::string& addr : host->config_.listen_addrs) {
    if (quic::IsQuicAddr(addr)) {
      if (host->quic_ == nullptr) {
        host->Close();
        return core::Fail(NoTransportError(addr));
      }
      auto listener = host->quic_->Listen(addr);
      if (!listener) {
        host->Close();
        return core::Fail(listener.error());
      }
      host->quic_listeners_.push_back(std::move(*listener));
      continue;
    }
    auto listener = tcp::TcpListener::Listen(addr);
    if (!listener) {
      host->Close();
      return core::Fail(listener.error());
    }
    host->listeners_.push_back(std::move(*listener));
  }
  // The threads capture a shared_ptr to the host, so dropping the owner's pointer does not stop a
  // listening host; Close has to. The raw listener pointers stay valid because the listener
  // vectors are not changed after this point, which is also why they are read without mu_.
  for (auto& l : host->listeners_) {
    host->workers_.Go([self = host, raw = l.get()] { self->AcceptLoop(raw); });
  }
  for (auto& l : host->quic_listeners_) {
    host->workers_.Go([self = host, raw = l.get()] { self->QuicAcceptLoop(raw); });
  }
  return host;
}

// Close returns at once when it has already run, so an explicit Close before destruction is
// harmless.
Host::~Host() { Close(); }

std::vector<std::string> Host::ListenAddrs() const {
  std::vector<std::string> out;
  for (const auto& l : listeners_) out.push_back(l->Addr());
  for (const auto& l : quic_listeners_) out.push_back(l->Addr());
  return out;
}

std::vector<std::string> Host::Addrs() const {
  std::vector<std::string> out;
  for (const std::string& bound : ListenAddrs()) {
    auto ma = encoding::Multiaddr::Parse(bound);
    if (!ma) continue;
    const auto& c = ma->components();
    const std::string ip = c[0].ValueText();
    const bool v4 = c[0].protocol->code == encoding::kProtoIp4;
    // What follows the IP: "/tcp/<port>" or "/udp/<port>/quic-v1".
    std::string rest;
    // Rebuilds the part after the IP; a component without a value adds its name alone, so
    // "quic-v1" gets no trailing slash or value.
    for (size_t i = 1; i < c.size(); ++i) {
      rest += "/" + std::string(c[i].protocol->name);
      if (!c[i].value.empty()) rest += "/" + c[i].ValueText();
    }
    if (ip == "0.0.0.0" || ip == "::") {
      for (const std::string& a : InterfaceIps(v4 ? AF_INET : AF_INET6)) {
        out.push_back((v4 ? "/ip4/" : "/ip6/") + a + rest);
      }
    } else {
      out.push_back(bound);
    }
  }
  return out;
}

// Replaces a handler already set for the protocol. The observers run after the lock is released,
// because one that calls Protocols would otherwise lock mu_ again on the same thread.
void Host::SetStreamHandler(const std::string& protocol, StreamHandler handler) {
  std::vector<std::function<void()>> observers;
  {
    core::MutexLock lock(mu_);
    handlers_[protocol] = std::move(handler);
    observers = protocol_observers_;
  }
  for (auto& fn : observers) fn();
}

void Host::RemoveStreamHandler(const std::string& protocol) {
  std::vector<std::function<void()>> observers;
  {
    core::MutexLock lock(mu_);
    // Nothing changed for an unknown protocol, so the observers are not told.
    if (handlers_.erase(protocol) == 0) return;
    observers = protocol_observers_;
  }
  for (auto& fn : observers) fn();
}

std::vector<std::string> Host::Protocols() const {
  core::MutexLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, h] : handlers_) out.push_back(id);
  return out;
}

void Host::OnProtocolsChanged(std::function<void()> fn) {
  core::MutexLock lock(mu_);
  protocol_observers_.push_back(std::move(fn));
}

// Connections registered before this call are not reported to the new observer, since AddConn
// copies the list once, when it registers a connection.
void Host::OnConnected(ConnectedHandler fn) {
  core::MutexLock lock(mu_);
  connected_observers_.push_back(std::move(fn));
}

void Host::AcceptLoop(tcp::TcpListener* listener) {
  for (;;) {
    auto raw = listener->Accept();
    // Closing the listener makes Accept fail, which is how Close ends this thread.
    if (!raw) return;
    // The slot is taken before the gate is asked, so a connection waiting for its turn counts
    // against the inbound limit as well.
    if (!resources_.ReserveConn(Direction::kInbound)) {
      (*raw)->Close();
      continue;
    }
    // Shared between handshakes_, through which Close can end it, and the gate's Pending, through
    // which the upgrade uses it.
    std::shared_ptr<RawConn> shared = std::move(*raw);
    uint64_t id = 0;
    {
      core::MutexLock lock(mu_);
      // Testing closed_ and registering under one lock leaves no gap: either Close finds the
      // connection in handshakes_, or the id stays 0 here and this loop closes it.
      if (!closed_) {
        id = next_handshake_id_++;
        handshakes_[id] = shared;
      }
    }
    if (id == 0) {
      shared->Close();
      resources_.ReleaseConn(Direction::kInbound);
      continue;
    }
    // The accept time recorded here is what the handshake deadline is later counted from.
    auto pending = std::make_shared<HandshakeGate::Pending>(
        shared, RemoteIp(shared->RemoteAddr()), Clock::now(), id);
    HandshakeGate::Admission admitted = gate_.Admit(pending);
    // These are older waiting connections that made room; they hold a slot and a handshakes_ entry
    // just as the new one does.
    for (auto& gone : admitted.dropped) DropHandshake(*gone);
    switch (admitted.outcome) {
      case HandshakeGate::Outcome::kRun:
        workers_.Go([self = shared_from_this(), pending] { self->HandleInbound(pending); });
        break;
      // No thread is started: a HandleInbound already running for the same address picks the
      // connection up when the gate returns it from Finished.
      case HandshakeGate::Outcome::kQueued:
        break;
      case HandshakeGate::Outcome::kRefused:
        DropHandshake(*pending);
        break;
    }
  }
}

// Undoes what AcceptLoop did before admission: the reserved slot and the handshakes_ entry. Call
// it only for a connection that HandleInbound does not run, since that method gives back the slot
// itself.
void Host::DropHandshake(const HandshakeGate::Pending& conn) {
  conn.raw->Close();
  resources_.ReleaseConn(Direction::kInbound);
  core::MutexLock lock(mu_);
  handshakes_.erase(conn.id);
}

// Accept yields a connection that is already secured and multiplexed, so neither the gate nor
// handshakes_ is involved. When AddConn returns null it has closed the connection, and only the
// slot is left to give back.
void Host::QuicAcceptLoop(quic::QuicListener* listener) {
  for (;;) {
    auto muxed = listener->Accept();
    if (!muxed) return;
    if (!resources_.ReserveConn(Direction::kInbound)) {
      (*muxed)->Close();
      continue;
    }
    if (AddConn(std::move(*muxed), Direction::kInbound) == nullptr) {
      resources_.ReleaseConn(Direction::kInbound);
    }
  }
}

void Host::HandleInbound(std::shared_ptr<HandshakeGate::Pending> conn) {
  // One upgrade after the other: the address's waiting connections take this thread's turn.
  while (conn != nullptr) {
    auto muxed = upgrader_.UpgradeInbound(
        gate_.Watch(conn),
        conn->accepted + config_.handshake_timeout);
    std::vector<std::shared_ptr<HandshakeGate::Pending>> expired;
    // Called as soon as the upgrade ends, whether it failed or not, so the address's turn is not
    // held while the connection is registered. The returned connection must be run here, as no
    // other thread will take it.
    auto next = gate_.Finished(*conn, expired);
    for (auto& gone : expired) DropHandshake(*gone);
    // A failed upgrade and a refused registration both return the slot. On success the slot now
    // belongs to the registered connection, and RemoveConn releases it.
    if (!muxed) {
      resources_.ReleaseConn(Direction::kInbound);
    } else if (AddConn(std::move(*muxed), Direction::kInbound) == nullptr) {
      resources_.ReleaseConn(Direction::kInbound);
    }
    {
      // Erased only after AddConn, so a Close that runs meanwhile still finds the connection in
      // handshakes_ or in conns_, or has set closed_ and makes AddConn refuse it.
      core::MutexLock lock(mu_);
      handshakes_.erase(conn->id);
    }
    conn = std::move(next);
  }
}

// Registers an upgraded connection and starts its threads. The caller must have reserved a slot
// for `dir`; on null, which means the host is closed, the connection has been closed here and the
// caller releases the slot.
std::shared_ptr<Host::Conn> Host::AddConn(std::unique_ptr<MuxedConn> muxed, Direction dir,
                                          bool limited) {
  // Peer and address are copied out first, because muxed is moved away in the construction below.
  const PeerId peer = muxed->Secure().RemotePeer();
  std::string remote_addr = muxed->Secure().RemoteAddr();
  auto conn = std::make_shared<Conn>(
      Conn{0, std::move(muxed), peer, std::move(remote_addr), dir, Clock::now(), limited});
  std::vector<ConnectedHandler> observers;
  {
    core::MutexLock lock(mu_);
    // Checked under the same lock as the insertion, so Close either copies this connection out of
    // conns_ or the connection is refused.
    if (closed_) {
      conn->muxed->Close();
      return nullptr;
    }
    conn->id = next_conn_id_++;
    conns_[conn->id] = conn;
    // Under the host's lock, so that the connection's end cannot be counted before it.
    peerstore_.Connected(peer);
    observers = connected_observers_;
  }
  peerstore_.SetPublicKey(conn->peer, conn->muxed->Secure().RemotePublicKey());
  // An accepted connection's remote port is usually just the one the peer dialled from, so only an
  // address that was dialled is kept for later dials.
  if (dir == Direction::kOutbound) peerstore_.AddAddrs(conn->peer, {conn->remote_addr});
  workers_.Go([self = shared_from_this(), conn] { self->ServeConn(conn); });
  // A thread for each observer keeps a slow one from delaying this caller or the others; they may
  // run in any order, even after the connection has ended.
  for (auto& fn : observers) {
    workers_.Go([fn, peer = conn->peer, addr = conn->remote_addr] { fn(peer, addr); });
  }
  // Runs after the insertion, so the new connection is counted in the state that is examined.
  Trim();
  return conn;
}

// Accepts streams until AcceptStream fails, be it through the remote side or because RemoveConn
// closed the connection. In the second case the final RemoveConn finds no entry and does nothing.
void Host::ServeConn(std::shared_ptr<Conn> conn) {
  for (;;) {
    auto stream = conn->muxed->AcceptStream();
    if (!stream) break;
    if (!resources_.ReserveStream(conn->peer, Direction::kInbound)) {
      (*stream)->Reset();
      continue;
    }
    workers_.Go([self = shared_from_this(), conn, s = std::move(*stream)] {
      self->ServeStream(conn, s);
    });
  }
  RemoveConn(conn->id);
}

void Host::ServeStream(std::shared_ptr<Conn> conn, std::shared_ptr<MuxedStream> stream) {
  // A shared_ptr used as a scope guard: its deleter runs even though the pointer is null, so the
  // peer's stream slot that ServeConn reserved is returned on each early exit below.
  auto release =
      std::shared_ptr<void>(nullptr, [self = shared_from_this(), peer = conn->peer](void*) {
        self->resources_.ReleaseStream(peer, Direction::kInbound);
      });
  stream->SetDeadline(After(config_.negotiate_timeout));
  StreamHandler handler;
  // The lookup copies the handler in the same step that accepts the protocol, so a
  // RemoveStreamHandler that comes later cannot leave this stream without one. The lock covers
  // only the lookup, not the network exchange.
  auto chosen = multistream::Negotiate(*stream, [&](std::string_view id) {
    core::MutexLock lock(mu_);
    auto it = handlers_.find(std::string(id));
    if (it == handlers_.end()) return false;
    handler = it->second;
    return true;
  });
  if (!chosen) {
    stream->Reset();
    return;
  }
  // The protocol is known only after negotiation, so its limit is a second reservation on top of
  // the peer's.
  if (!resources_.ReserveProtocolStream(*chosen, Direction::kInbound)) {
    stream->Reset();
    return;
  }
  // Captures the first guard, so one object now stands for both slots: dropping its last reference
  // releases the protocol's slot and then the peer's.
  auto release_all = std::shared_ptr<void>(
      nullptr, [self = shared_from_this(), protocol = *chosen, release](void*) {
        self->resources_.ReleaseProtocolStream(protocol, Direction::kInbound);
      });
  // Without this the local reference would hold the peer's slot until the handler returns, even if
  // the handler drops the stream sooner.
  release.reset();
  // The deadline was meant for the negotiation only; left in place it would cut off a long-lived
  // stream.
  stream->SetDeadline(std::nullopt);
  handler(std::make_shared<Stream>(
      std::move(stream), StreamInfo{*chosen, conn->peer, conn->remote_addr, conn->limited},
      std::move(release_all)));
}

// ServeConn, Trim, ClosePeer and Close may all ask for the same connection. Erasing the entry
// under the lock picks one winner, so the peerstore's count and the slot are given back once; the
// others return early.
void Host::RemoveConn(uint64_t id) {
  std::shared_ptr<Conn> conn;
  {
    core::MutexLock lock(mu_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    conn = it->second;
    conns_.erase(it);
    peerstore_.Disconnected(conn->peer);
  }
  conn->muxed->Close();
  resources_.ReleaseConn(conn->dir);
}

// Takes a snapshot under the lock and acts on it afterwards, because RemoveConn locks mu_ itself.
// A connection that ended in between is simply not found.
void Host::Trim() {
  std::vector<ConnState> states;
  {
    core::MutexLock lock(mu_);
    for (const auto& [id, c] : conns_) {
      states.push_back({id, c->opened, c->muxed->NumStreams(), protected_.IsProtected(c->peer)});
    }
  }
  for (uint64_t id : ConnectionsToTrim(config_.conn_manager, std::move(states), Clock::now())) {
    RemoveConn(id);
  }
}

std::shared_ptr<Host::Conn> Host::ConnTo(const PeerId& peer, bool allow_limited) const {
  // The earliest possible time lets a limited connection of whatever age count, while an empty
  // optional rules them all out.
  return ConnSince(peer, allow_limited ? std::optional(Clock::time_point::min()) : std::nullopt);
}

std::shared_ptr<Host::Conn> Host::ConnSince(const PeerId& peer,
                                            std::optional<Clock::time_point> limited_since) const {
  core::MutexLock lock(mu_);
  std::shared_ptr<Conn> limited;
  for (const auto& [id, c] : conns_) {
    // A connection whose muxer has closed stays in conns_ until its ServeConn removes it, so it
    // has to be skipped here.
    if (c->peer != peer || c->muxed->IsClosed()) continue;
    // A direct connection wins at once, even over a newer limited one; the limited candidate is
    // used only if the loop finds no direct one.
    if (!c->limited) return c;
    // The newest: a relay ends its circuits at their limit, the oldest first.
    if (limited_since && c->opened >= *limited_since &&
        (limited == nullptr || c->opened >= limited->opened)) {
      limited = c;
    }
  }
  return limited;
}

std::optional<Clock::time_point> Host::LimitedConnOpened(const PeerId& peer) const {
  core::MutexLock lock(mu_);
  std::optional<Clock::time_point> newest;
  for (const auto& [id, c] : conns_) {
    if (c->peer != peer || !c->limited || c->muxed->IsClosed()) continue;
    if (!newest || c->opened > *newest) newest = c->opened;
  }
  return newest;
}

bool Host::IsConnected(const PeerId& peer) const { return ConnTo(peer, false) != nullptr; }

std::vector<std::string> Host::ConnAddrs(const PeerId& peer) const {
  core::MutexLock lock(mu_);
  std::vector<std::string> direct, limited;
  for (const auto& [id, c] : conns_) {
    if (c->peer == peer && !c->muxed->IsClosed()) {
      (c->limited ? limited : direct).push_back(c->remote_addr);
    }
  }
  direct.insert(direct.end(), limited.begin(), limited.end());
  return direct;
}

void Host::SetCircuitDialer(CircuitDialer dialer) {
  core::MutexLock lock(mu_);
  circuit_dialer_ = std::move(dialer);
}

// Sets `*limited` from the address text before dialling, so the caller has it even when the dial
// fails.
core::Result<std::unique_ptr<RawConn>> Host::DialRaw(const PeerId& peer, const std::string& addr,
                                                     Deadline deadline, bool* limited) {
  *limited = addr.find("/p2p-circuit") != std::string::npos;
  if (!*limited) return tcp::Dial(addr, deadline);
  CircuitDialer dialer;
  {
    // The dialler is copied so that the relay dial, which may take until its deadline, does not
    // run with mu_ held.
    core::MutexLock lock(mu_);
    dialer = circuit_dialer_;
  }
  if (!dialer) return core::Fail(NoTransportError(addr));
  return dialer(peer, addr, deadline);
}

// Takes over `raw`. The role selects both the side of the handshake and the kind of slot, and
// `expected` is used only for an outbound role. Once AddConn succeeds, the slot stays with the
// connection.
core::Result<PeerId> Host::AddConnection(std::unique_ptr<RawConn> raw, Direction role,
                                 const PeerId* expected, bool limited) {
  if (!resources_.ReserveConn(role)) {
    raw->Close();
    return core::Fail("resource limit exceeded");
  }
  const Deadline deadline = After(config_.handshake_timeout);
  auto muxed = role == Direction::kOutbound
                   ? upgrader_.UpgradeOutbound(std::move(raw), expected, deadline)
                   : upgrader_.UpgradeInbound(std::move(raw), deadline);
  if (!muxed) {
    resources_.ReleaseConn(role);
    return core::Fail(muxed.error());
  }
  auto conn = AddConn(std::move(*muxed), role, limited);
  if (conn == nullptr) {
    resources_.ReleaseConn(role);
    return core::Fail(ClosedError());
  }
  return conn->peer;
}

core::Status Host::Connect(const PeerId& peer, const std::vector<std::string>& given,
                           Deadline deadline, bool limited_counts) {
  return ConnectUnless(peer, given, deadline,
                       limited_counts ? std::optional(Clock::time_point::min()) : std::nullopt);
}

core::Status Host::ConnectSince(const PeerId& peer, const std::vector<std::string>& given,
                                Deadline deadline, Clock::time_point limited_since) {
  return ConnectUnless(peer, given, deadline, limited_since);
}

core::Status Host::ConnectUnless(const PeerId& peer, const std::vector<std::string>& given,
                                 Deadline deadline,
                                 std::optional<Clock::time_point> limited_since) {
  // A connection that counts ends the call before any address is parsed or dialled.
  if (ConnSince(peer, limited_since) != nullptr) return {};
  {
    core::MutexLock lock(mu_);
    if (closed_) return core::Fail(ClosedError());
  }
  std::vector<std::string> addrs;
  for (const auto& a : given) {
    auto ma = encoding::Multiaddr::Parse(a);
    // Only the transport part is stored, as the peer is already the peerstore's key; an address
    // that does not parse is skipped without an error.
    if (ma) addrs.push_back(ma->SplitP2p().transport.ToString());
  }
  peerstore_.AddAddrs(peer, addrs);
  auto outcome = dial_sync_.Do(peer, deadline, [&] { return DialPeer(peer, deadline); });
  // The result stands when this call dialled itself, when the shared dial failed, or when a
  // connection that counts now exists. What remains is a shared dial that succeeded with a
  // connection this caller cannot use, such as a relayed one when limited connections do not
  // count, and that leads to a dial of its own below.
  if (!outcome.joined || !outcome.result || ConnSince(peer, limited_since) != nullptr) {
    return outcome.result;
  }
  return DialPeer(peer, deadline);
}

core::Status Host::DialPeer(const PeerId& peer, Deadline deadline) {
  std::vector<std::string> addrs = peerstore_.Addrs(peer);
  if (addrs.empty()) return core::Fail("failed to dial " + peer.ToString() + ": no addresses");
  core::Error last = core::Error::New("no addresses");
  for (const std::string& addr : addrs) {
    // Each attempt holds its own slot, returned before the next address is tried. Hitting the
    // limit ends the loop, since another address would need a slot too.
    if (!resources_.ReserveConn(Direction::kOutbound)) {
      return core::Fail("resource limit exceeded");
    }
    bool limited = false;
    auto muxed = DialAddr(peer, addr, deadline, &limited);
    if (!muxed) {
      resources_.ReleaseConn(Direction::kOutbound);
      last = muxed.error();
      continue;
    }
    // Null means the host closed during the dial, so the remaining addresses are not tried.
    if (AddConn(std::move(*muxed), Direction::kOutbound, limited) == nullptr) {
      resources_.ReleaseConn(Direction::kOutbound);
      return core::Fail(ClosedError());
    }
    return {};
  }
  // Only the last address's error is reported; earlier ones are overwritten.
  return core::Fail(core::Error::Wrap("failed to dial " + peer.ToString(), last));
}

core::Result<std::unique_ptr<MuxedConn>> Host::DialAddr(const PeerId& peer,
                                                       const std::string& addr,
                                                       Deadline deadline, bool* limited) {
  // Bounds the dial alone for TCP, whose upgrade gets a fresh handshake_timeout below: with both
  // at 15 s, one address can take about 30 s unless the caller's deadline comes first. For QUIC
  // this one limit covers the handshake too.
  const Deadline dial_deadline = Earlier(deadline, After(config_.dial_timeout));
  // A QUIC connection is secured and multiplexed by its own handshake.
  if (quic::IsQuicAddr(addr)) {
    *limited = false;
    if (quic_ == nullptr) return core::Fail(NoTransportError(addr));
    return quic_->Dial(addr, &peer, dial_deadline);
  }
  ASSIGN_OR_RETURN(auto raw, DialRaw(peer, addr, dial_deadline, limited));
  // Registered like an inbound handshake, so that Close ends the upgrade at once.
  std::shared_ptr<RawConn> shared = std::move(raw);
  uint64_t id = 0;
  {
    core::MutexLock lock(mu_);
    if (!closed_) {
      id = next_handshake_id_++;
      handshakes_[id] = shared;
    }
  }
  if (id == 0) {
    shared->Close();
    return core::Fail(ClosedError());
  }
  auto muxed = upgrader_.UpgradeOutbound(std::make_unique<SharedRawConn>(shared), &peer,
                                         Earlier(deadline, After(config_.handshake_timeout)));
  // The entry goes whether or not the upgrade succeeded. If Close runs between here and DialPeer's
  // AddConn, it misses the connection, but AddConn then sees closed_ and closes it.
  core::MutexLock lock(mu_);
  handshakes_.erase(id);
  return muxed;
}

core::Result<std::shared_ptr<Stream>> Host::NewStream(const PeerId& peer,
                                                      const std::vector<std::string>& protocols,
                                                      Deadline deadline,
                                                      bool allow_limited) {
  // Limited connections count here even when allow_limited is false, so a peer reached only
  // through a relay leads to the "limited connection" error below and not to a new direct dial.
  RETURN_IF_ERROR(Connect(peer, {}, deadline));
  auto conn = ConnTo(peer, allow_limited);
  if (conn == nullptr) {
    // Tells a peer with only a relayed connection from one whose connection ended after Connect
    // returned.
    if (ConnTo(peer) != nullptr) return core::Fail("limited connection to " + peer.ToString());
    return core::Fail(ClosedError());
  }
  if (!resources_.ReserveStream(peer, Direction::kOutbound)) {
    return core::Fail("resource limit exceeded");
  }
  // Returns the peer's stream slot if opening or negotiating fails; on success release_all
  // captures it and the Stream takes both, as in ServeStream.
  auto release = std::shared_ptr<void>(nullptr, [self = shared_from_this(), peer](void*) {
    self->resources_.ReleaseStream(peer, Direction::kOutbound);
  });
  ASSIGN_OR_RETURN(auto stream, conn->muxed->OpenStream(deadline));
  stream->SetDeadline(Earlier(deadline, After(config_.negotiate_timeout)));
  auto chosen = multistream::SelectOneOf(*stream, protocols);
  if (!chosen) {
    stream->Reset();
    return core::Fail(chosen.error());
  }
  if (!resources_.ReserveProtocolStream(*chosen, Direction::kOutbound)) {
    stream->Reset();
    return core::Fail("resource limit exceeded");
  }
  auto release_all = std::shared_ptr<void>(
      nullptr, [self = shared_from_this(), protocol = *chosen, release](void*) {
        self->resources_.ReleaseProtocolStream(protocol, Direction::kOutbound);
      });
  stream->SetDeadline(std::nullopt);
  return std::make_shared<Stream>(
      std::move(stream), StreamInfo{*chosen, conn->peer, conn->remote_addr, conn->limited},
      std::move(release_all));
}

std::vector<PeerId> Host::ConnectedPeers() const {
  core::MutexLock lock(mu_);
  std::vector<PeerId> out;
  for (const auto& [id, c] : conns_) {
    // A peer with several connections is listed once, at the place of its oldest one.
    if (std::find(out.begin(), out.end(), c->peer) == out.end()) out.push_back(c->peer);
  }
  return out;
}

size_t Host::NumConnections() const {
  core::MutexLock lock(mu_);
  return conns_.size();
}

// Collects the ids first, because RemoveConn locks mu_ and erases from the map being walked.
// Protection is not consulted, so a protected peer's connections are closed too.
void Host::ClosePeer(const PeerId& peer) {
  std::vector<uint64_t> ids;
  {
    core::MutexLock lock(mu_);
    for (const auto& [id, c] : conns_) {
      if (c->peer == peer) ids.push_back(id);
    }
  }
  for (uint64_t id : ids) RemoveConn(id);
}

void Host::Close() {
  std::map<uint64_t, std::shared_ptr<Conn>> conns;
  std::map<uint64_t, std::shared_ptr<RawConn>> handshakes;
  {
    core::MutexLock lock(mu_);
    // Only the first call does the work; a later or concurrent one returns without waiting for the
    // threads.
    if (closed_) return;
    closed_ = true;
    // Copied, not moved out, because RemoveConn and DropHandshake look for their entries in the
    // members. With closed_ already set, nothing new can be added after these copies.
    conns = conns_;
    handshakes = handshakes_;
  }
  for (auto& l : listeners_) l->Close();
  for (auto& l : quic_listeners_) l->Close();
  // Makes running upgrades fail, on worker threads and on threads that are dialling; those threads
  // then give back their own slots.
  for (auto& [id, raw] : handshakes) raw->Close();
  // Waiting connections have no thread to end them.
  for (auto& waiting : gate_.TakeWaiting()) DropHandshake(*waiting);
  for (auto& [id, c] : conns) RemoveConn(id);
  // The accept loops, handshakes, connections, stream handlers and connection observers end
  // now that their listeners and connections are closed.
  workers_.JoinAll();
}

}  // namespace zelk::libp2p
