/*
 * Exchanges identify records with peers and files what they say in the host's peerstore. A record
 * arrives either because IdentifyPeer asked for it or because a peer pushed it to ServePush; both
 * read it with ReadRecord, pass it to Store and note the observed address only if Store accepted
 * it. The host is held weakly and locked anew by each operation, which copes with its being gone.
 * `mu_` guards the identified peers and the closed flag and is not held during stream reads or
 * writes.
 */
#include "platform/libp2p/identify/identify_service.h"

#include "platform/core/status_macros.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::identify {
namespace {

// The record of a stream: one or more messages until the remote's end, merged in order
// (go-libp2p may split a large record).
core::Result<IdentifyRecord> ReadRecord(Stream& s) {
  IdentifyRecord merged;
  bool any = false;
  for (;;) {
    auto msg = ReadLengthPrefixed(s, kMaxRecordSize);
    if (!msg) {
      // The end of the stream is the normal finish only after at least one message; a stream that
      // ends before any is an error.
      if (any && msg.error().Is(kEof)) return merged;
      return core::Fail(msg.error());
    }
    ASSIGN_OR_RETURN(IdentifyRecord part, DecodeIdentify(*msg));
    if (!any) {
      merged = std::move(part);
      any = true;
      continue;
    }
    // A later message overrides a single value only when it carries one, while lists are appended:
    // protocols {x} and then {y} give {x, y}.
    if (!part.protocol_version.empty()) merged.protocol_version = part.protocol_version;
    if (!part.agent_version.empty()) merged.agent_version = part.agent_version;
    if (part.public_key) merged.public_key = part.public_key;
    if (!part.observed_addr.empty()) merged.observed_addr = part.observed_addr;
    merged.listen_addrs.insert(merged.listen_addrs.end(), part.listen_addrs.begin(),
                               part.listen_addrs.end());
    merged.protocols.insert(merged.protocols.end(), part.protocols.begin(),
                            part.protocols.end());
  }
}

}  // namespace

IdentifyService::IdentifyService(std::shared_ptr<Host> host, std::string agent)
    : host_(host), agent_(std::move(agent)) {}

std::shared_ptr<IdentifyService> IdentifyService::Start(std::shared_ptr<Host> host,
                                                        std::string agent_version) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<IdentifyService> svc(new IdentifyService(host, std::move(agent_version)));
  std::weak_ptr<IdentifyService> weak = svc;
  // The stream handlers own the service, so it lives as long as the host keeps them. `host_` is
  // weak for that reason: a strong one would close a cycle and neither would end.
  host->SetStreamHandler(std::string(kIdentifyProtocol), [svc](std::shared_ptr<Stream> s) {
    svc->Serve(std::move(s));
  });
  host->SetStreamHandler(std::string(kIdentifyPushProtocol), [svc](std::shared_ptr<Stream> s) {
    svc->ServePush(std::move(s));
  });
  host->OnConnected([weak](const PeerId& peer, const std::string&) {
    if (auto svc = weak.lock()) (void)svc->IdentifyPeer(peer, After(std::chrono::seconds(30)));
  });
  host->OnProtocolsChanged([weak] {
    if (auto svc = weak.lock()) svc->PushInBackground();
  });
  return svc;
}

IdentifyRecord IdentifyService::OwnRecord(const std::string& observed) const {
  IdentifyRecord r;
  auto host = host_.lock();
  // With the host gone the record is empty, without a key or addresses.
  if (host == nullptr) return r;
  r.protocol_version = std::string(kProtocolVersion);
  r.agent_version = agent_;
  r.public_key = host->Identity().Public();
  r.listen_addrs = host->Addrs();
  r.observed_addr = observed;
  r.protocols = host->Protocols();
  return r;
}

void IdentifyService::Serve(std::shared_ptr<Stream> s) {
  s->SetDeadline(After(std::chrono::seconds(30)));
  (void)WriteLengthPrefixed(*s, EncodeIdentify(OwnRecord(s->RemoteAddr())));
  s->Close();
}

void IdentifyService::ServePush(std::shared_ptr<Stream> s) {
  s->SetDeadline(After(std::chrono::seconds(30)));
  auto record = ReadRecord(*s);
  // A push refreshes the peerstore but does not mark the peer as identified; only IdentifyPeer
  // wakes WaitIdentified.
  if (record && Store(s->RemotePeer(), *record)) {
    observed_.Record(s->RemoteAddr(), record->observed_addr, ObservedHosts::Clock::now());
  }
  s->Close();
}

core::Status IdentifyService::Store(const PeerId& peer, const IdentifyRecord& r) {
  auto host = host_.lock();
  if (host == nullptr) return {};
  if (r.public_key) {
    // The key is checked before the first write, so a record with another peer's key leaves the
    // peerstore as it was.
    if (!peer.MatchesPublicKey(*r.public_key)) {
      return core::Fail("identify: peer " + peer.ToString() + " sent the key of " +
                        PeerId::FromPublicKey(*r.public_key).ToString());
    }
    host->peerstore().SetPublicKey(peer, *r.public_key);
  }
  // An empty address list or agent version keeps what is stored, whereas the protocols are set
  // even when empty.
  if (!r.listen_addrs.empty()) host->peerstore().SetAddrs(peer, r.listen_addrs);
  host->peerstore().SetProtocols(peer, r.protocols);
  if (!r.agent_version.empty()) host->peerstore().SetAgentVersion(peer, r.agent_version);
  return {};
}

core::Result<IdentifyRecord> IdentifyService::IdentifyPeer(const PeerId& peer, Deadline deadline) {
  auto host = host_.lock();
  if (host == nullptr) return core::Fail("identify: host closed");
  // Identify runs on relayed connections too: DCUtR needs the peer's addresses from it.
  ASSIGN_OR_RETURN(auto s,
                   host->NewStream(peer, {std::string(kIdentifyProtocol)}, deadline, true));
  s->SetDeadline(deadline);
  auto record = ReadRecord(*s);
  s->Close();
  if (!record) return core::Fail(record.error());
  RETURN_IF_ERROR(Store(peer, *record));
  observed_.Record(s->RemoteAddr(), record->observed_addr, ObservedHosts::Clock::now());
  {
    // Marked only after Store, so that a woken waiter finds the peer's data in the peerstore. A
    // failed identify returns earlier and leaves waiters waiting.
    core::MutexLock lock(mu_);
    identified_.insert(peer);
    cv_.notify_all();
  }
  return record;
}

std::vector<std::string> IdentifyService::ConfirmedObservedHosts() const {
  return observed_.Confirmed(ObservedHosts::Clock::now());
}

// Peers are not removed from `identified_`, so a later call for one identified before returns true
// at once, even after a reconnect.
bool IdentifyService::WaitIdentified(const PeerId& peer, Deadline deadline) {
  core::MutexLock lock(mu_);
  auto done = [&]() REQUIRES(mu_) { return identified_.count(peer) > 0; };
  if (!deadline) {
    cv_.wait(lock.native(), done);
    return true;
  }
  // Gives the predicate's value at the end: false only if the peer is still not identified at the
  // deadline.
  return cv_.wait_until(lock.native(), *deadline, done);
}

void IdentifyService::PushInBackground() {
  // The lock covers both the check and the start, so Close cannot set the flag between them and
  // miss the new thread.
  core::MutexLock lock(mu_);
  if (closed_) return;
  // The push holds the service: it may end up holding the last reference to the host, and
  // so to the service, which then ends after the push, not under it.
  pushes_.Go([self = shared_from_this()] { self->Push(); });
}

void IdentifyService::Close() {
  {
    core::MutexLock lock(mu_);
    closed_ = true;
  }
  // Joined without `mu_`, because a running Push takes it to look at `closed_` and would otherwise
  // never finish.
  pushes_.JoinAll();
}

void IdentifyService::Push() {
  auto host = host_.lock();
  if (host == nullptr) return;
  for (const PeerId& peer : host->ConnectedPeers()) {
    {
      // Looked at before each peer, so that Close does not wait for the rest of the list.
      core::MutexLock lock(mu_);
      if (closed_) return;
    }
    auto s = host->NewStream(peer, {std::string(kIdentifyPushProtocol)},
                             After(std::chrono::seconds(10)), true);
    // A peer that cannot be reached is passed over and the others still get the record.
    if (!s) continue;
    (void)WriteLengthPrefixed(**s, EncodeIdentify(OwnRecord((*s)->RemoteAddr())));
    (*s)->Close();
  }
}

}  // namespace zelk::libp2p::identify
