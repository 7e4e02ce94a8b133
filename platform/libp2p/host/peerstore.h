// What the host knows of other peers: their addresses, protocols, public keys and agent
// texts, filled by dialling, identify and callers. Safe for concurrent use.
//
// Peers and other peers' nodes fill it, so it is bounded: each peer keeps at most
// `max_addrs_per_peer` learnt addresses (the first ones; permanent ones are ours to add and
// not counted), and once `max_peers` peers are known a new one pushes out the peer learnt
// longest ago that has no permanent address.
#pragma once

#include <cstdint>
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
};

class Peerstore {
 public:
  explicit Peerstore(PeerstoreLimits limits = {}) : limits_(limits) {}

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

 private:
  struct Entry {
    std::vector<std::string> permanent, addrs, protocols;
    std::optional<PublicKey> key;
    std::string agent;
    uint64_t learnt = 0;  // the order in which peers were first learnt
  };
  // The peer's entry, made (and room for it) when it is new. Requires mu_.
  Entry& At(const PeerId& peer) REQUIRES(mu_);
  void AddLearnt(Entry& e, const std::vector<std::string>& addrs) const;

  const PeerstoreLimits limits_;
  mutable core::Mutex mu_;
  std::map<PeerId, Entry> peers_ GUARDED_BY(mu_);
  uint64_t next_learnt_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelk::libp2p
