/*
 * Runs a Kademlia node on top of a host: it answers other peers' requests, walks the network for
 * the peers or providers nearest a key, and keeps its routing table and provider store fresh.
 * Lookups do most of the work: Lookup hands RunLookup a query that sends one request, and the
 * peers that answer go into the table while those that fail leave it. Provide, FindProviders,
 * Bootstrap and Refresh build on it. Background tasks are counted between Enter and Leave, and
 * Close waits for that count to reach zero.
 */
#include "platform/libp2p/kad/dht.h"

#include <openssl/rand.h>

#include <algorithm>
#include <set>

#include "platform/core/check.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/address_blocked.h"
#include "platform/encoding/multihash.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/kad/errors.h"
#include "platform/core/mutex.h"

namespace zelk::libp2p::kad {
namespace {

// A peer that sends nothing for this long gives up its stream.
constexpr auto kIdleStream = std::chrono::minutes(1);
// How long the oldest peer of a full bucket has to answer before a newcomer replaces it.
constexpr auto kLivenessTimeout = std::chrono::seconds(5);
// How long a new connection's peer may take to be identified.
constexpr auto kIdentifyWait = std::chrono::seconds(30);

const std::string& Protocol() {
  static const std::string p(kKadProtocol);
  return p;
}

// Keeps the order of what is already there and adds the rest behind it. The search is linear,
// which suits short address lists.
void AppendNew(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& a : from) {
    if (std::find(to.begin(), to.end(), a) == to.end()) to.push_back(a);
  }
}

bool Contains(const std::vector<PeerId>& peers, const PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

// A key in the form of a sha2-256 peer id: random bytes, for lookups that refresh the table.
core::Bytes RandomKey() {
  core::Bytes digest(32);
  ZELK_CHECK(RAND_bytes(digest.data(), static_cast<int>(digest.size())) == 1);
  return encoding::Multihash::Sha2_256(digest).bytes();
}

}  // namespace

// Members are built in the order the class declares them, so self_ and options_ must be declared
// before table_ and providers_, which read them. The options are read from the member, as the
// parameter has been moved from by then.
KadDht::KadDht(std::shared_ptr<Host> host, KadOptions options)
    : host_(host),
      self_(host->ID()),
      options_(std::move(options)),
      table_(self_, options_.k),
      providers_(options_.now, kProviderValidity, options_.provider_limits) {}

// Setup happens here and not in the constructor because RunInBackground calls shared_from_this,
// which needs a shared owner to exist already. The host's callbacks hold weak pointers, so they do
// not keep the node alive.
std::shared_ptr<KadDht> KadDht::Start(std::shared_ptr<Host> host, KadOptions options) {
  std::shared_ptr<KadDht> dht(new KadDht(host, std::move(options)));
  std::weak_ptr<KadDht> weak = dht;
  // Without server mode the protocol is not registered, so identify does not list it, and a node
  // with the check in OnConnected leaves us out of its table.
  if (dht->options_.server_mode) {
    host->SetStreamHandler(Protocol(), [weak](std::shared_ptr<Stream> s) {
      if (auto d = weak.lock()) d->Serve(std::move(s));
    });
  }
  host->OnConnected([weak](const PeerId& peer, const std::string&) {
    if (auto d = weak.lock()) d->OnConnected(peer);
  });
  dht->RunInBackground([](KadDht& d) { d.Maintain(); });
  return dht;
}

// Checking closed_ and counting happen under one lock, so either Close sees the task in running_
// or the task sees closed_ and does not start. A true result must be matched by exactly one Leave.
bool KadDht::Enter() {
  core::MutexLock lock(mu_);
  if (closed_) return false;
  ++running_;
  return true;
}

void KadDht::Leave() {
  core::MutexLock lock(mu_);
  --running_;
  idle_.notify_all();
}

// The thread holds a shared pointer, so the object outlives the task. After Close the task is
// dropped without notice. Go is called with the task already counted, so Close cannot reach
// JoinAll before the task has run.
void KadDht::RunInBackground(std::function<void(KadDht&)> task) {
  if (!Enter()) return;
  workers_.Go([self = shared_from_this(), task = std::move(task)] {
    task(*self);
    self->Leave();
  });
}

// Stops new work first, then wakes Maintain, waits for the counted tasks and joins their threads.
// It must not be called from a counted task, whose own count would keep running_ above zero.
void KadDht::Close() {
  {
    core::MutexLock lock(mu_);
    // A second call returns at once, without waiting for the first to finish.
    if (closed_.exchange(true)) return;
  }
  if (auto host = host_.lock(); host && options_.server_mode) host->RemoveStreamHandler(Protocol());
  {
    core::MutexLock lock(mu_);
    closing_.notify_all();
    idle_.wait(lock.native(), [&]() REQUIRES(mu_) { return running_ == 0; });
  }
  workers_.JoinAll();
}

void KadDht::OnConnected(const PeerId& peer) {
  // Without an identify service there is no telling here whether the peer speaks the protocol;
  // peers then enter the table through lookups and Bootstrap. Past this line no path may return
  // before the Leave at the end.
  if (options_.identify == nullptr || !Enter()) return;
  // Waits for identify in short slices, so Close is not held up by it, nor the host's Close
  // (which ends the connection).
  const auto end = Clock::now() + kIdentifyWait;
  bool identified = false;
  // The host is locked anew for each check and not held through the wait, so this task does not
  // keep it alive.
  auto connected = [&] {
    auto host = host_.lock();
    return host != nullptr && !host->ConnAddrs(peer).empty();
  };
  while (!closed_ && !identified && Clock::now() < end && connected()) {
    identified = options_.identify->WaitIdentified(peer, After(std::chrono::milliseconds(100)));
  }
  auto host = host_.lock();
  // The loop may also have ended by Close, by time or by a lost connection, so the conditions are
  // checked again. A peer that does not list the protocol cannot answer queries and stays out of
  // the table.
  if (identified && !closed_ && host != nullptr) {
    const auto protocols = host->peerstore().Protocols(peer);
    if (std::find(protocols.begin(), protocols.end(), Protocol()) != protocols.end()) {
      AddPeer(peer);
    }
  }
  Leave();
}

void KadDht::AddPeer(const PeerId& peer) {
  if (closed_) return;
  auto added = table_.TryAdd(peer);
  if (added.outcome != RoutingTable::Outcome::kFull) return;
  // Finding out whether the oldest peer is alive can take up to kLivenessTimeout, so it runs in
  // the background and does not hold up the caller, often a running lookup. If the oldest is
  // alive, the newcomer is dropped.
  RunInBackground([oldest = *added.oldest, peer](KadDht& dht) {
    auto host = dht.host_.lock();
    // An open connection counts as being alive, so a ping is sent only to a peer we are not
    // connected to.
    const bool alive = host != nullptr && (Contains(host->ConnectedPeers(), oldest) ||
                                           dht.Ping(oldest, After(kLivenessTimeout)));
    if (alive) {
      (void)dht.table_.TryAdd(oldest);
    } else {
      (void)dht.table_.Replace(oldest, peer);
    }
  });
}

// --- server side ---

void KadDht::Serve(std::shared_ptr<Stream> s) {
  // The sender is the connection's peer, not a name from the message; HandleRequest holds provider
  // records against it.
  const PeerId sender = s->RemotePeer();
  for (;;) {
    // Set anew for every message, so it limits silence and not the life of a stream that stays
    // busy.
    s->SetReadDeadline(After(kIdleStream));
    auto request = ReadMessage(*s);
    if (!request || closed_) break;
    auto answer = HandleRequest(sender, *request);
    // HandleRequest has three outcomes: an error resets the stream, an empty optional means the
    // request gets no answer and the loop reads on, and a message is written back.
    if (!answer) {
      s->Reset();
      return;
    }
    if (*answer) {
      s->SetWriteDeadline(After(options_.query_timeout));
      if (!WriteMessage(*s, **answer)) return;
    }
  }
  s->Close();
}

core::Result<std::optional<KadMessage>> KadDht::HandleRequest(const PeerId& sender,
                                                              const KadMessage& request) {
  switch (request.type) {
    case MessageType::kPing:
      // Ping is answered before the key check below, as it carries no key.
      return MakeMessage(MessageType::kPing);
    case MessageType::kPutValue:
    case MessageType::kGetValue:
      return KadFail(KadReason::kTypeRefused, {TypeName(request.type)});
    default:
      break;
  }
  if (request.type != MessageType::kFindNode && request.type != MessageType::kGetProviders &&
      request.type != MessageType::kAddProvider) {
    return KadFail(KadReason::kTypeRefused, {TypeName(request.type)});
  }
  if (request.key.empty()) return KadFail(KadReason::kMissingKey, {TypeName(request.type)});
  if (request.type == MessageType::kFindNode) {
    KadMessage answer = MakeMessage(MessageType::kFindNode, request.key);
    answer.closer = CloserPeers(request.key, sender);
    // When the search is for our own id, our record follows the closer peers, so this answer can
    // hold k + 1 records.
    if (request.key == self_.bytes()) answer.closer.push_back(SelfRecord());
    return answer;
  }
  // Provider requests are about content, so their key has to be a multihash, the form Provide
  // sends. FIND_NODE above takes any key that is not empty.
  if (auto mh = encoding::Multihash::Decode(request.key); !mh) {
    return KadFail(KadReason::kBadKey, {mh.error().Text()});
  }
  auto host = host_.lock();
  if (host == nullptr) return KadFail(KadReason::kClosed);
  if (request.type == MessageType::kAddProvider) {
    // Only the sender may announce itself: records naming another peer are dropped. The
    // sender's record is kept even when the dial guard refuses every address it gives (a
    // peer behind a NAT knows only its private ones): others may find its addresses apart.
    for (const auto& named : request.providers) {
      if (!(named.id == sender)) continue;
      PeerRecord p = Learnt(named);
      // The addresses go to the peerstore only if the store took the record, so a refused
      // announcement leaves nothing behind.
      if (providers_.Add(request.key, p) && !p.addrs.empty()) {
        host->peerstore().AddAddrs(sender, p.addrs);
      }
    }
    // An announcement gets no answer, which is why Send does not read one.
    return std::optional<KadMessage>();
  }
  KadMessage answer = MakeMessage(MessageType::kGetProviders, request.key);
  // Copied, since the record is changed for the answer: our own entry is replaced by our present
  // addresses, which may have changed since Provide stored it, and other entries gain what the
  // peerstore knows.
  for (auto p : providers_.Get(request.key)) {
    if (p.id == self_) {
      p = SelfRecord();
    } else {
      AppendNew(p.addrs, host->peerstore().Addrs(p.id));
    }
    // A provider whose addresses we do not know is still named: the asker may know them.
    answer.providers.push_back(std::move(p));
  }
  answer.closer = CloserPeers(request.key, sender);
  return answer;
}

// Leaves out peers without a known address, as nobody could dial them from the result. The order
// stays, but the list can be shorter than the one given, and is empty once the host is gone.
std::vector<PeerRecord> KadDht::WithAddrs(const std::vector<PeerId>& peers) const {
  std::vector<PeerRecord> out;
  auto host = host_.lock();
  if (host == nullptr) return out;
  for (const auto& id : peers) {
    auto addrs = host->peerstore().Addrs(id);
    if (!addrs.empty()) out.push_back({id, std::move(addrs)});
  }
  return out;
}

std::vector<PeerRecord> KadDht::CloserPeers(const core::Bytes& key, const PeerId& requester) const {
  // One more than needed is fetched, because the requester may be among them and is of no use to
  // itself. With k = 20, 21 are taken: either the requester goes and 20 remain, or the 21st is cut
  // off.
  auto nearest = table_.NearestPeers(KeyOf(key), options_.k + 1);
  std::erase(nearest, requester);
  if (nearest.size() > options_.k) nearest.erase(nearest.begin() + options_.k, nearest.end());
  return WithAddrs(nearest);
}

// Joins the addresses the peerstore holds for us with those the host reports, without repeats.
// Once the host is gone the record has no addresses.
PeerRecord KadDht::SelfRecord() const {
  PeerRecord self{self_, {}};
  if (auto host = host_.lock()) {
    self.addrs = host->peerstore().Addrs(self_);
    AppendNew(self.addrs, host->Addrs());
  }
  return self;
}

// Filters addresses another peer sent. Blocked and repeated ones do not use up the kMaxLearntAddrs
// places, so good ones behind them still get in. The record may end up with no address.
PeerRecord KadDht::Learnt(const PeerRecord& named) const {
  PeerRecord kept{named.id, {}};
  for (const auto& a : named.addrs) {
    if (kept.addrs.size() == kMaxLearntAddrs) break;
    if (!options_.allow_private_addrs && encoding::MultiaddrBlocked(a)) continue;
    if (std::find(kept.addrs.begin(), kept.addrs.end(), a) == kept.addrs.end()) {
      kept.addrs.push_back(a);
    }
  }
  return kept;
}

// Unlike the single form this drops our own record and peers left without an address, as the
// result is meant to be dialled.
std::vector<PeerRecord> KadDht::Learnt(const std::vector<PeerRecord>& named) const {
  std::vector<PeerRecord> out;
  for (const auto& n : named) {
    if (n.id == self_) continue;
    auto kept = Learnt(n);
    if (!kept.addrs.empty()) out.push_back(std::move(kept));
  }
  return out;
}

// --- client side ---

Deadline KadDht::QueryDeadline(Deadline overall) const {
  // A single query gets query_timeout, but never runs past the deadline of the whole operation:
  // with 3 seconds left and a timeout of 10, it gets 3.
  return Earlier(overall, After(options_.query_timeout));
}

// Uses a new stream for each request, and the one deadline covers opening it, writing and reading.
core::Result<KadMessage> KadDht::Request(const PeerId& peer, const KadMessage& request,
                                         Deadline deadline) {
  auto host = host_.lock();
  if (host == nullptr || closed_) return KadFail(KadReason::kClosed);
  ASSIGN_OR_RETURN(auto s, host->NewStream(peer, {Protocol()}, deadline));
  s->SetDeadline(deadline);
  RETURN_IF_ERROR(WriteMessage(*s, request));
  ASSIGN_OR_RETURN(KadMessage answer, ReadMessage(*s));
  s->Close();
  // An answer must be of the request's type; another type counts as a failure, which in a lookup
  // takes the peer out of the table.
  if (answer.type != request.type) {
    return KadFail(KadReason::kWrongAnswer,
                   {peer.ToString(), TypeName(request.type), TypeName(answer.type)});
  }
  return answer;
}

// Like Request, but without reading. Success means that the message was written, not that the peer
// kept what it said.
core::Status KadDht::Send(const PeerId& peer, const KadMessage& message, Deadline deadline) {
  auto host = host_.lock();
  if (host == nullptr || closed_) return KadFail(KadReason::kClosed);
  ASSIGN_OR_RETURN(auto s, host->NewStream(peer, {Protocol()}, deadline));
  s->SetDeadline(deadline);
  RETURN_IF_ERROR(WriteMessage(*s, message));
  s->Close();
  return {};
}

core::Status KadDht::Ping(const PeerId& peer, Deadline deadline) {
  auto answer = Request(peer, MakeMessage(MessageType::kPing), deadline);
  if (!answer) return core::Fail(answer.error());
  return {};
}

// Walks from the nearest known peers towards the key. The optional on_answer sees each good answer
// and ends the walk by returning true. It may be called from queries running at the same time, so
// it must guard what it shares.
core::Result<std::vector<PeerRecord>> KadDht::Lookup(
    const core::Bytes& key, MessageType type, Deadline deadline,
    const std::function<bool(const KadMessage&)>& on_answer) {
  if (closed_) return KadFail(KadReason::kClosed);
  const KadKey target = KeyOf(key);
  auto seeds = WithAddrs(table_.NearestPeers(target, options_.k));
  // Also the case when the table has peers but none with a known address. FindProviders does not
  // treat this error as a failure.
  if (seeds.empty()) return KadFail(KadReason::kNoPeers);
  std::atomic<bool> ended{false};
  const KadMessage request = MakeMessage(type, key);
  QueryFn query = [&](const PeerRecord& peer) -> core::Result<std::vector<PeerRecord>> {
    if (closed_) return KadFail(KadReason::kClosed);
    if (deadline && Clock::now() >= *deadline) return core::Fail(DeadlineError());
    // Request names the peer by id alone, so the addresses have to be in the peerstore before it
    // opens the stream.
    if (auto host = host_.lock()) host->peerstore().AddAddrs(peer.id, peer.addrs);
    auto answer = Request(peer.id, request, QueryDeadline(deadline));
    if (!answer) {
      // Peers that fail leave the table and those that answer are offered to it, so each lookup
      // also maintains the table. Refresh relies on this.
      table_.Remove(peer.id);
      return core::Fail(answer.error());
    }
    AddPeer(peer.id);
    // RunLookup calls stop right after this answer is merged.
    if (on_answer && on_answer(*answer)) ended = true;
    return Learnt(answer->closer);
  };
  LookupOptions lookup{.alpha = options_.alpha,
                       .k = options_.k,
                       .max_queries = options_.max_lookup_queries,
                       .stop = [&] { return ended.load(); }};
  auto result = RunLookup(target, self_, std::move(seeds), query, lookup);
  // Closing makes the remaining queries fail, which would leave a cut-off result looking complete,
  // so it is reported as an error.
  if (closed_) return KadFail(KadReason::kClosed);
  return result.closest;
}

core::Result<std::vector<PeerRecord>> KadDht::GetClosestPeers(const core::Bytes& key,
                                                              Deadline deadline) {
  return Lookup(key, MessageType::kFindNode, deadline, nullptr);
}

core::Status KadDht::Provide(const encoding::Cid& content, Deadline deadline) {
  const core::Bytes key = content.hash().bytes();
  const PeerRecord self = SelfRecord();
  // Stored before the network is asked, so our own FindProviders and our answers to others name us
  // even when no peer takes the announcement.
  providers_.Add(key, self);
  ASSIGN_OR_RETURN(auto closest, GetClosestPeers(key, deadline));
  KadMessage add = MakeMessage(MessageType::kAddProvider, key);
  add.providers = {self};
  // alpha senders take the peers in turn, so no more than alpha dials run at once.
  std::atomic<size_t> taken{0}, next{0};
  std::vector<std::thread> senders;
  for (size_t i = 0; i < std::min(options_.alpha, closest.size()); ++i) {
    senders.emplace_back([&] {
      // next++ gives each index to one sender. With alpha 3 and 5 peers, the senders start on 0, 1
      // and 2, and whoever is done first takes 3, then 4.
      for (size_t j = next++; j < closest.size(); j = next++) {
        if (Send(closest[j].id, add, QueryDeadline(deadline))) ++taken;
      }
    });
  }
  for (auto& t : senders) t.join();
  // One peer that took the record is enough; failures of the others are not reported.
  if (taken == 0) return KadFail(KadReason::kNoProviderTaken, {content.ToString()});
  return {};
}

core::Result<std::vector<PeerRecord>> KadDht::FindProviders(const encoding::Cid& content,
                                                            size_t max, Deadline deadline) {
  if (closed_) return KadFail(KadReason::kClosed);
  const core::Bytes key = content.hash().bytes();
  std::vector<PeerRecord> found;
  core::Mutex mu;
  // Collects providers by id under a lock of its own, since answers can arrive in parallel. A
  // repeated provider only adds its new addresses. Once max is reached nothing changes any more,
  // not even the addresses of those already found.
  auto take = [&](const PeerRecord& p) {
    core::MutexLock lock(mu);
    if (found.size() >= max) return;
    for (auto& f : found) {
      if (f.id == p.id) {
        AppendNew(f.addrs, p.addrs);
        return;
      }
    }
    found.push_back(p);
  };
  for (const auto& p : providers_.Get(key)) take(p.id == self_ ? SelfRecord() : p);
  {
    core::MutexLock lock(mu);
    // Enough providers in our own store spare the lookup altogether.
    if (found.size() >= max) return found;
  }
  auto host = host_.lock();
  auto looked = Lookup(key, MessageType::kGetProviders, deadline, [&](const KadMessage& answer) {
    for (const auto& named : answer.providers) {
      // The single form of Learnt keeps a provider left without addresses, so it is still
      // reported, with whatever the peerstore knows of it.
      PeerRecord p = Learnt(named);
      if (p.id == self_) continue;
      if (host) {
        if (!p.addrs.empty()) host->peerstore().AddAddrs(p.id, p.addrs);
        AppendNew(p.addrs, host->peerstore().Addrs(p.id));
      }
      take(p);
    }
    // Locked only after the loop, because take locks the same mutex.
    core::MutexLock lock(mu);
    return found.size() >= max;
  });
  // Having no peers to ask is not a failure: the caller gets what our own store had, which may be
  // nothing. Other lookup errors discard the providers found so far.
  if (!looked && !looked.error().Is(KindOf(KadReason::kNoPeers))) return core::Fail(looked.error());
  return found;
}

// --- bootstrap ---

void KadDht::Bootstrap(Deadline deadline) {
  auto host = host_.lock();
  if (host == nullptr || closed_) return;
  // Asking connected peers for our own id brings back the peers nearest to us.
  const KadMessage find_self = MakeMessage(MessageType::kFindNode, self_.bytes());
  for (const auto& peer : host->ConnectedPeers()) {
    auto answer = Request(peer, find_self, QueryDeadline(deadline));
    if (!answer) continue;
    AddPeer(peer);
    auto closer = Learnt(answer->closer);
    if (closer.size() > options_.k) closer.erase(closer.begin() + options_.k, closer.end());
    // These peers only get their addresses stored. They enter the table once they have answered a
    // query themselves, as the lookups in Refresh may bring about.
    for (const auto& p : closer) host->peerstore().AddAddrs(p.id, p.addrs);
  }
  Refresh(deadline);
}

// The results are thrown away; what counts is that Lookup adds and removes table peers on the way.
// The first lookup covers our own neighbourhood, the second a random part of the key space.
void KadDht::Refresh(Deadline deadline) {
  (void)GetClosestPeers(self_.bytes(), deadline);
  (void)GetClosestPeers(RandomKey(), deadline);
}

// Runs as a counted task for the life of the node, so it has to return soon after closing_ is
// notified for Close to finish.
void KadDht::Maintain() {
  auto next_refresh = Clock::now() + options_.refresh_interval;
  auto next_cleanup = Clock::now() + options_.cleanup_interval;
  for (;;) {
    {
      core::MutexLock lock(mu_);
      // Waits for whichever is due first. The result is true only when closed_ is set; a timeout
      // gives false and goes on to the work.
      if (closing_.wait_until(lock.native(), std::min(next_refresh, next_cleanup),
                              [&] { return closed_.load(); })) {
        return;
      }
    }
    const auto now = Clock::now();
    if (now >= next_cleanup) {
      (void)providers_.Expire();
      next_cleanup = now + options_.cleanup_interval;
    }
    if (now >= next_refresh) {
      // A refresh gets at least a query's time: bounded by a short interval alone, its queries
      // timed out on a slow host and took answering peers out of the table, until it was empty
      // and no refresh ran again. The next refresh waits for this one either way.
      if (table_.Size() > 0) {
        Refresh(After(std::max(options_.refresh_interval, options_.query_timeout)));
      }
      // Counted from the end of the refresh, with the clock read again, so a refresh longer than
      // the interval is not followed by another at once.
      next_refresh = Clock::now() + options_.refresh_interval;
    }
  }
}

void KadDht::StartBootstrap() {
  // Returns at once; the 60 seconds limit the bootstrap as a whole, with each query in it also
  // held to query_timeout.
  RunInBackground([](KadDht& dht) { dht.Bootstrap(After(std::chrono::seconds(60))); });
}

}  // namespace zelk::libp2p::kad
