// The Kademlia DHT on a host ("/ipfs/kad/1.0.0"): a routing table of DHT server peers, a
// provider store, the server side (FIND_NODE, GET_PROVIDERS, ADD_PROVIDER and PING answered;
// PUT_VALUE and GET_VALUE refused) and the client side (closest-peer lookups, Provide,
// FindProviders).
//
// Peers enter the routing table when they prove to be DHT servers: identify shows they speak
// the protocol, or they answered one of our queries. A peer that fails a query leaves the table.
// In client mode the protocol is not registered, so peers neither query us nor add us.
//
// What other nodes say is bounded before it is kept or dialled: a lookup takes at most k
// peers of an answer and makes at most `max_lookup_queries` queries, alpha at a time; a learnt
// peer keeps at most kMaxLearntAddrs addresses, and addresses the dial guard blocks (loopback,
// private, link-local and reserved networks) are dropped unless `allow_private_addrs`.
//
// Lifetime: Start gives a shared DHT that holds the host weakly; its maintenance task holds the
// DHT until Close, which the owner must call: it removes the handler and ends the background
// work, waiting for its threads. All methods are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/encoding/cid.h"
#include "platform/libp2p/host/host.h"
#include "platform/libp2p/host/worker_threads.h"
#include "platform/libp2p/identify/identify_service.h"
#include "platform/libp2p/kad/lookup.h"
#include "platform/libp2p/kad/message.h"
#include "platform/libp2p/kad/provider_store.h"
#include "platform/libp2p/kad/routing_table.h"
#include "platform/core/mutex.h"

namespace zelk::libp2p::kad {

inline constexpr size_t kMaxLearntAddrs = 16;

struct KadOptions {
  bool server_mode = true;
  // When set, each new connection's peer is added once identify shows it speaks the protocol.
  std::shared_ptr<identify::IdentifyService> identify;
  ProviderStore::Now now = ProviderStore::Clock::now;
  // The longest wait for one peer's answer within a lookup.
  std::chrono::milliseconds query_timeout = std::chrono::seconds(10);
  // Maintenance, from Start to Close: the routing table is refreshed (a lookup of our own id
  // and of a random one) and expired provider records are dropped at these intervals.
  std::chrono::milliseconds refresh_interval = std::chrono::minutes(10);
  std::chrono::milliseconds cleanup_interval = std::chrono::hours(1);
  size_t k = kBucketSize;
  size_t alpha = kAlpha;
  size_t max_lookup_queries = kMaxLookupQueries;
  ProviderLimits provider_limits;
  // Keeps loopback, private and link-local addresses that other nodes name (networks on one
  // machine or one LAN, tests).
  bool allow_private_addrs = false;
};

class KadDht : public std::enable_shared_from_this<KadDht> {
 public:
  static std::shared_ptr<KadDht> Start(std::shared_ptr<Host> host, KadOptions options = {});

  // Adds every connected peer that answers a FIND_NODE of our own id, then looks up our own id
  // and a random one (a refresh), in the background; returns at once.
  void StartBootstrap();
  // The same, waiting for it to end (or the deadline).
  void Bootstrap(Deadline deadline);

  // The k peers nearest to key that answered, nearest first. Errors: "failed to find any peer
  // in table" (an empty routing table), kClosed.
  [[nodiscard]] core::Result<std::vector<PeerRecord>> GetClosestPeers(const core::Bytes& key,
                                                                      Deadline deadline);
  // Stores our provider record for the content locally and on the k peers nearest to its key
  // (the multihash), with our addresses: the peerstore's entry for us, then the host's listen
  // addresses. Errors: GetClosestPeers', and "kad: no peer took the provider record of %s"
  // when every ADD_PROVIDER failed.
  [[nodiscard]] core::Status Provide(const encoding::Cid& content, Deadline deadline);
  // Up to `max` providers of the content: the local records first, then those the lookup
  // meets, each with the addresses known of it (none when no one knows any we may dial: the
  // caller looks the peer up by its id). Errors: kClosed; an empty routing table gives the
  // local records alone.
  [[nodiscard]] core::Result<std::vector<PeerRecord>> FindProviders(const encoding::Cid& content,
                                                                    size_t max, Deadline deadline);
  // One PING round trip over the protocol.
  [[nodiscard]] core::Status Ping(const PeerId& peer, Deadline deadline);

  // Offers a peer known to be a DHT server to the routing table (with the liveness check of
  // the bucket's oldest peer when its bucket is full).
  void AddPeer(const PeerId& peer);
  RoutingTable& routing_table() { return table_; }
  ProviderStore& providers() { return providers_; }
  bool server_mode() const { return options_.server_mode; }

  // The answer to one request from `sender`; nullopt when the request gets none
  // (ADD_PROVIDER). Errors: kTypeRefused, kMissingKey, kBadKey.
  [[nodiscard]] core::Result<std::optional<KadMessage>> HandleRequest(const PeerId& sender,
                                                                      const KadMessage& request);
  void Close();

 private:
  KadDht(std::shared_ptr<Host> host, KadOptions options);
  void Serve(std::shared_ptr<Stream> stream);
  void OnConnected(const PeerId& peer);
  [[nodiscard]] core::Result<KadMessage> Request(const PeerId& peer, const KadMessage& request,
                                                 Deadline deadline);
  [[nodiscard]] core::Status Send(const PeerId& peer, const KadMessage& message,
                                  Deadline deadline);
  // Looks up `key`, asking each peer with `request` (its key set to key); `on_answer` sees
  // every answer under the lookup's lock and may end it.
  [[nodiscard]] core::Result<std::vector<PeerRecord>> Lookup(
      const core::Bytes& key, MessageType type, Deadline deadline,
      const std::function<bool(const KadMessage&)>& on_answer);
  std::vector<PeerRecord> WithAddrs(const std::vector<PeerId>& peers) const;
  std::vector<PeerRecord> CloserPeers(const core::Bytes& key, const PeerId& requester) const;
  PeerRecord SelfRecord() const;
  // A peer another node named, with the addresses we keep of it (none: drop it).
  PeerRecord Learnt(const PeerRecord& named) const;
  std::vector<PeerRecord> Learnt(const std::vector<PeerRecord>& named) const;
  Deadline QueryDeadline(Deadline overall) const;

  std::weak_ptr<Host> host_;
  PeerId self_;
  KadOptions options_;
  RoutingTable table_;
  ProviderStore providers_;
  std::atomic<bool> closed_{false};
  // Background tasks (maintenance, bootstrap, liveness checks) run on the DHT's threads and
  // hold it; the wait for a new peer's identify runs on the host's observer thread. Close
  // waits for both. Enter fails once the DHT is closed.
  void RunInBackground(std::function<void(KadDht&)> task);
  bool Enter();
  void Leave();
  void Refresh(Deadline deadline);
  // Runs the refreshes and clean-ups until Close.
  void Maintain();
  std::condition_variable closing_;
  core::Mutex mu_;
  std::condition_variable idle_;
  size_t running_ GUARDED_BY(mu_) = 0;
  WorkerThreads workers_;
};

}  // namespace zelk::libp2p::kad
