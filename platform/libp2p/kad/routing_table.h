// The Kademlia routing table: peers sorted into buckets by the length of the prefix their key
// shares with ours (bucket i holds the peers whose key shares exactly i leading bits with ours;
// the last bucket also takes the rest), each bucket at most k peers ordered from least to most
// recently seen.
//
// Replacement: a peer seen again moves to the most recent end of its bucket. A new peer for a
// full bucket is not added at once; TryAdd names the bucket's least recently seen peer, which
// the caller checks for liveness: when it answers it is kept (TryAdd it again to mark it seen)
// and the newcomer is dropped; when it does not, Replace evicts it for the newcomer. Old,
// responsive peers are so never pushed out by a flood of new ones. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/mutex.h"
#include "platform/libp2p/kad/kad_key.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p::kad {

inline constexpr size_t kBucketSize = 20;  // k
inline constexpr size_t kBucketCount = 256;

class RoutingTable {
 public:
  explicit RoutingTable(const PeerId& self, size_t bucket_size = kBucketSize);

  enum class Outcome {
    kAdded,      // the peer was new and its bucket had room
    kRefreshed,  // the peer was there and is now the most recently seen of its bucket
    kFull,       // the bucket is full: `oldest` is to be checked
    kSelf,       // our own id is never added
  };
  struct AddResult {
    Outcome outcome;
    std::optional<PeerId> oldest;  // with kFull: the bucket's least recently seen peer
  };
  AddResult TryAdd(const PeerId& peer);
  // Evicts `oldest` and adds `newcomer` in its place at the most recent end, when `oldest` is
  // still in the table, `newcomer` is not, and both fall into the same bucket. True when done.
  bool Replace(const PeerId& oldest, const PeerId& newcomer);
  bool Remove(const PeerId& peer);

  bool Contains(const PeerId& peer) const;
  size_t Size() const;
  // The bucket a peer falls into.
  size_t BucketIndex(const PeerId& peer) const;
  // The peers of one bucket, least recently seen first.
  std::vector<PeerId> Bucket(size_t index) const;
  // Up to `count` peers, nearest to `target` first.
  std::vector<PeerId> NearestPeers(const KadKey& target, size_t count) const;

 private:
  struct Entry {
    PeerId id;
    KadKey key;
  };
  size_t IndexOf(const KadKey& key) const;
  std::list<Entry>::iterator Find(std::list<Entry>& bucket, const PeerId& peer);

  const KadKey self_;
  const size_t bucket_size_;
  mutable core::Mutex mu_;
  std::vector<std::list<Entry>> buckets_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::kad
