/*
 * Runs the relay's side of circuits: peers reserve a place, and others are then joined to them.
 * Hop reads one request from a stream and passes it to Reserve or Connect. Reserve records an
 * expiry time per peer, and Connect needs an unexpired one for the destination before it opens the
 * stop leg and copies bytes both ways. Each successful TakeCircuit must be matched by one
 * GiveCircuit, or the limits fill up for good. mu_ guards the tables and counts and is released
 * before any stream or host call.
 */
#include "platform/libp2p/relay/relay_service.h"

#include <atomic>
#include <thread>

#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/relay/errors.h"
#include "platform/libp2p/relay/messages.h"

namespace zelk::libp2p::relay {
namespace {

// What a hop stream's first message may take before the relay gives up on it.
constexpr auto kHopRequestTimeout = std::chrono::seconds(30);
// The stop leg: opening it and the reserved peer's answer.
constexpr auto kStopLegTimeout = std::chrono::seconds(30);

pb::HopMessage HopStatus(pb::Status st) {
  pb::HopMessage m;
  m.Type = pb::HopMessage_Type::STATUS;
  m.Status = st;
  return m;
}

// Copies `from` to `to` until `from` ends, a side fails, or `limit` bytes went through (a
// circuit over its limit is reset both ways). Gives the bytes copied.
uint64_t Pipe(Stream& from, Stream& to, uint64_t limit, std::atomic<bool>& over) {
  uint8_t buf[16384];
  uint64_t copied = 0;
  for (;;) {
    auto n = from.Read(buf);
    if (!n || *n == 0) break;
    // Checked before writing, so a block that would cross the limit is not forwarded even in part.
    // With a limit of 100 and 90 copied, 10 more bytes pass, while 11 end the circuit and 90 is
    // returned.
    if (copied + *n > limit) {
      over = true;
      break;
    }
    if (!to.Write(core::ByteView(buf, *n))) break;
    copied += *n;
  }
  // The flag is shared with the opposite direction, so a copy that ended normally also resets both
  // streams if the other one went over.
  if (over) {
    from.Reset();
    to.Reset();
  } else {
    (void)to.CloseWrite();  // the other direction may still run
  }
  return copied;
}

}  // namespace

std::shared_ptr<RelayService> RelayService::Start(const std::shared_ptr<Host>& host,
                                                  RelayLimits limits) {
  auto relay = std::shared_ptr<RelayService>(new RelayService(host, limits));
  std::weak_ptr<RelayService> weak = relay;
  // The handler holds the service weakly, but the locked pointer keeps it alive while Hop runs.
  host->SetStreamHandler(std::string(kHopProtocol), [weak](std::shared_ptr<Stream> s) {
    if (auto r = weak.lock()) r->Hop(s);
  });
  return relay;
}

void RelayService::Close() {
  if (auto host = host_.lock()) host->RemoveStreamHandler(std::string(kHopProtocol));
}

RelayCounts RelayService::Counts() const {
  core::MutexLock lock(mu_);
  RelayCounts out = counts_;
  const auto now = std::chrono::steady_clock::now();
  out.active_reservations = 0;
  // Lapsed entries stay in the table until the next Reserve sweeps them, so the expiry is compared
  // here instead of taking the table's size.
  for (const auto& [peer, until] : reserved_) out.active_reservations += until > now;
  out.active_circuits = circuits_;
  return out;
}

void RelayService::Hop(const std::shared_ptr<Stream>& s) {
  auto host = host_.lock();
  if (host == nullptr) return;
  s->SetDeadline(After(kHopRequestTimeout));
  auto msg = ReadHop(*s);
  if (!msg) {
    s->Reset();
    return;
  }
  if (msg->Type == pb::HopMessage_Type::RESERVE) {
    Reserve(*host, s);
    return;
  }
  if (msg->Type != pb::HopMessage_Type::CONNECT) {
    Refused(StatusText(pb::Status::UNEXPECTED_MESSAGE));
    (void)WriteHop(*s, HopStatus(pb::Status::UNEXPECTED_MESSAGE));
    s->Close();
    return;
  }
  // A missing peer and an id that does not parse both end up as an error, and get the same
  // MALFORMED_MESSAGE answer.
  auto dest = msg->Peer ? PeerId::FromBytes(msg->Peer->Id) : core::Result<PeerId>(core::Fail("no peer"));
  if (!dest) {
    Refused(StatusText(pb::Status::MALFORMED_MESSAGE));
    (void)WriteHop(*s, HopStatus(pb::Status::MALFORMED_MESSAGE));
    s->Close();
    return;
  }
  Connect(*host, s, *dest);
}

void RelayService::Reserve(Host& host, const std::shared_ptr<Stream>& s) {
  const PeerId peer = s->RemotePeer();
  const auto now = std::chrono::steady_clock::now();
  bool granted = false;
  std::vector<PeerId> lapsed;
  {
    core::MutexLock lock(mu_);
    // Lapsed entries go first so that they do not use up max_reservations. Their peers are
    // collected because Unprotect is called after the lock is released.
    std::erase_if(reserved_, [&](const auto& entry) {
      if (entry.second > now) return false;
      lapsed.push_back(entry.first);
      return true;
    });
    // A renewal takes no new place and passes even when the table is full: with a maximum of 2
    // held by A and B, A may renew but C is refused.
    if (reserved_.contains(peer) || reserved_.size() < limits_.max_reservations) {
      reserved_[peer] = now + limits_.reservation_ttl;
      granted = true;
      // Renewals are counted too.
      ++counts_.reservations;
    } else {
      ++counts_.reservations_refused;
    }
  }
  // Must come before Protect below: if this peer's own old reservation had lapsed, it is in the
  // list, and the reverse order would drop the new protection.
  for (const PeerId& p : lapsed) host.Unprotect(p, std::string(kHeldReservationTag));
  if (!granted) {
    (void)WriteHop(*s, HopStatus(pb::Status::RESOURCE_LIMIT_EXCEEDED));
    s->Close();
    return;
  }
  // Trimming the peer's connection would end its reservation.
  host.Protect(peer, std::string(kHeldReservationTag));
  pb::HopMessage ok = HopStatus(pb::Status::OK);
  auto& r = ok.Reservation.Emplace();
  // The client gets wall-clock seconds since the Unix epoch, as a steady clock means nothing on
  // another machine. The table keeps steady time, which clock changes do not move.
  r.Expire = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          (std::chrono::system_clock::now() + limits_.reservation_ttl).time_since_epoch())
          .count());
  for (const std::string& a : host.Addrs()) {
    // Each address is sent in binary form with the relay's id appended; one that does not parse is
    // left out.
    auto ma = encoding::Multiaddr::Parse(a + "/p2p/" + host.ID().ToString());
    if (ma) r.Addrs.push_back(ma->Bytes());
  }
  auto& limit = ok.Limit.Emplace();
  limit.Duration = static_cast<uint32_t>(limits_.circuit_duration.count());
  limit.Data = limits_.circuit_data;
  (void)WriteHop(*s, ok);
  s->Close();
}

// Checks and claims in one locked step, before the slow stop leg, so that concurrent requests
// cannot pass the limits together. On true the caller owes a GiveCircuit; on false the refusal is
// set and already counted.
bool RelayService::TakeCircuit(const PeerId& dest, int* refusal) {
  core::MutexLock lock(mu_);
  auto it = reserved_.find(dest);
  if (it == reserved_.end() || it->second <= std::chrono::steady_clock::now()) {
    *refusal = static_cast<int>(pb::Status::NO_RESERVATION);
  } else if (circuits_ >= limits_.max_circuits ||
             circuits_to_[dest] >= limits_.max_circuits_per_peer) {
    *refusal = static_cast<int>(pb::Status::RESOURCE_LIMIT_EXCEEDED);
  } else {
    ++circuits_;
    ++circuits_to_[dest];
    return true;
  }
  ++counts_.circuits_refused;
  ++counts_.circuits_refused_by[StatusText(static_cast<pb::Status>(*refusal))];
  // Looking up a count with [] creates a zero entry; removing it keeps refused destinations from
  // piling up in the map.
  if (circuits_to_[dest] == 0) circuits_to_.erase(dest);
  return false;
}

void RelayService::GiveCircuit(const PeerId& dest, uint64_t bytes) {
  core::MutexLock lock(mu_);
  --circuits_;
  if (--circuits_to_[dest] == 0) circuits_to_.erase(dest);
  counts_.bytes += bytes;
}

// For refusals decided outside TakeCircuit, which counts its own; calling both for one refusal
// would count it twice.
void RelayService::Refused(const std::string& why) {
  core::MutexLock lock(mu_);
  ++counts_.circuits_refused;
  ++counts_.circuits_refused_by[why];
}

void RelayService::Connect(Host& host, const std::shared_ptr<Stream>& s, const PeerId& dest) {
  int refusal = 0;
  if (!TakeCircuit(dest, &refusal)) {
    (void)WriteHop(*s, HopStatus(static_cast<pb::Status>(refusal)));
    s->Close();
    return;
  }
  uint64_t bytes = 0;
  // Only over the connection the peer reserved on: the relay has no address to dial it by.
  std::shared_ptr<Stream> stop;
  // Names the step that failed. It goes only into the counts, while the client just sees
  // CONNECTION_FAILED.
  const char* failure = "peer not connected";
  if (host.IsConnected(dest)) {
    auto opened = host.NewStream(dest, {std::string(kStopProtocol)}, After(kStopLegTimeout));
    if (opened) stop = *opened;
    failure = "stop stream not opened";
  }
  bool joined = false;
  if (stop != nullptr) {
    failure = "stop leg refused";
    stop->SetDeadline(After(kStopLegTimeout));
    pb::StopMessage connect;
    connect.Type = pb::StopMessage_Type::CONNECT;
    // The source is taken from the hop stream's connection, not from anything the request claims.
    connect.Peer.Emplace().Id = s->RemotePeer().bytes();
    auto& limit = connect.Limit.Emplace();
    limit.Duration = static_cast<uint32_t>(limits_.circuit_duration.count());
    limit.Data = limits_.circuit_data;
    if (WriteStop(*stop, connect)) {
      auto answer = ReadStop(*stop);
      joined = answer && answer->Type == pb::StopMessage_Type::STATUS &&
               answer->Status == pb::Status::OK;
    }
  }
  if (!joined) {
    if (stop != nullptr) stop->Reset();
    // Returns the slot claimed above with no bytes carried; Refused then records the reason.
    GiveCircuit(dest, 0);
    Refused(StatusText(pb::Status::CONNECTION_FAILED) + " (" + failure + ")");
    (void)WriteHop(*s, HopStatus(pb::Status::CONNECTION_FAILED));
    s->Close();
    return;
  }
  {
    core::MutexLock lock(mu_);
    // Counted once the stop leg agreed, even if the OK to the client then cannot be written.
    ++counts_.circuits;
  }
  pb::HopMessage ok = HopStatus(pb::Status::OK);
  auto& limit = ok.Limit.Emplace();
  limit.Duration = static_cast<uint32_t>(limits_.circuit_duration.count());
  limit.Data = limits_.circuit_data;
  if (WriteHop(*s, ok)) {
    // One end time for both streams, so the two directions expire together however busy they are.
    const Deadline end = After(limits_.circuit_duration);
    s->SetDeadline(end);
    stop->SetDeadline(end);
    std::atomic<bool> over{false};
    uint64_t back = 0;
    // The second direction needs its own thread because Pipe blocks. It refers to locals of this
    // call, so it must be joined before they go away, and back may be read only after the join.
    std::thread reverse([&] { back = Pipe(*stop, *s, limits_.circuit_data, over); });
    // The limit applies to each direction by itself: with 100, a circuit may carry up to 200 bytes
    // in total.
    bytes = Pipe(*s, *stop, limits_.circuit_data, over);
    reverse.join();
    bytes += back;
  } else {
    stop->Reset();
  }
  // Reached whether or not the OK was written; bytes is still 0 if it was not.
  GiveCircuit(dest, bytes);
}

}  // namespace zelk::libp2p::relay
