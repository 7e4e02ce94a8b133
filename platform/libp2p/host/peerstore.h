// What the host knows of other peers: their addresses, protocols, public keys and agent
// texts, filled by dialling, identify and callers. Safe for concurrent use.
//
// Peers and other peers' nodes fill it, so it is bounded: each peer keeps at most
// `max_addrs_per_peer` learnt addresses (the first ones; permanent ones are ours to add and
// not counted), and once `max_peers` peers are known a new one pushes out the peer learnt
// longest ago that has no permanent address and no connection. What it holds follows the
// peers the host deals with, not every peer it ever met: a peer without a connection and
// without a permanent address is forgotten `forget_after` after its last connection ended or
// its entry was last written (peers that leave and come back under new identities would
// otherwise fill it to `max_peers`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/mutex.h"
#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p {

struct PeerstoreLimits {
  size_t max_addrs_per_peer = 32;
  size_t max_peers = 4096;
  // Three of the DHT's refreshes: a peer of its routing table is looked up again well within it.
  std::chrono::steady_clock::duration forget_after = std::chrono::minutes(30);
};

class Peerstore {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Peerstore(PeerstoreLimits limits = {},
                     std::function<Clock::time_point()> now = Clock::now)
      : limits_(limits), now_(std::move(now)) {}

  // Adds addresses (multiaddress texts, without /p2p), keeping each once in first-seen order.
  void AddAddrs(const PeerId& peer, const std::vector<std::string>& addrs);
  // Adds addresses that stay for the life of the peerstore: SetAddrs keeps them (bootstrap
  // peers' addresses, our own announced ones).
  void AddPermanentAddrs(const PeerId& peer, const std::vector<std::string>& addrs);
  // Replaces the addresses that are not permanent (identify sends the full list).
  void SetAddrs(const PeerId& peer, std::vector<std::string> addrs);
  // The permanent addresses, then the others, each once.
  std::vector<std::string> Addrs(const PeerId& peer) const;
  void SetProtocols(const PeerId& peer, std::vector<std::string> protocols);
  std::vector<std::string> Protocols(const PeerId& peer) const;
  void SetPublicKey(const PeerId& peer, const PublicKey& key);
  std::optional<PublicKey> GetPublicKey(const PeerId& peer) const;
  void SetAgentVersion(const PeerId& peer, std::string agent);
  std::string AgentVersion(const PeerId& peer) const;
  std::vector<PeerId> Peers() const;
  size_t Size() const;
  // A connection to the peer was added, or one ended: the host's count of its connections,
  // which keeps the entry while any is open.
  void Connected(const PeerId& peer);
  void Disconnected(const PeerId& peer);

 private:
  struct Entry {
    std::vector<std::string> permanent, addrs, protocols;
    std::optional<PublicKey> key;
    std::string agent;
    uint64_t learnt = 0;             // the order in which peers were first learnt
    size_t conns = 0;                // open connections to the peer
    Clock::time_point idle_since{};  // its last write or its last connection's end
  };
  // The peer's entry, made (and room for it) when it is new, as just written. Requires mu_.
  Entry& At(const PeerId& peer) REQUIRES(mu_);
  // Drops the peers idle for `forget_after`. Requires mu_.
  void ForgetIdle(Clock::time_point now) REQUIRES(mu_);
  void AddLearnt(Entry& e, const std::vector<std::string>& addrs) const;

  const PeerstoreLimits limits_;
  const std::function<Clock::time_point()> now_;
  mutable core::Mutex mu_;
  std::map<PeerId, Entry> peers_ GUARDED_BY(mu_);
  uint64_t next_learnt_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelk::libp2p
