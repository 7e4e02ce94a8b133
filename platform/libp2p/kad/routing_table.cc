/*
 * Files peers by how many leading bits their key shares with ours, and ranks them by distance to a
 * target. The order inside each list is the only record of recency: the front was seen longest
 * ago, the back last. TryAdd releases the lock before its caller acts on a full bucket, so Replace
 * checks the table again instead of relying on that answer.
 */
#include "platform/libp2p/kad/routing_table.h"

#include <algorithm>

namespace zelk::libp2p::kad {

RoutingTable::RoutingTable(const PeerId& self, size_t bucket_size)
    : self_(KeyOf(self)), bucket_size_(bucket_size), buckets_(kBucketCount) {}

size_t RoutingTable::IndexOf(const KadKey& key) const {
  // Prefix lengths run from 0 to 256, the latter for a key equal to ours, while indexes end at
  // 255; the cap turns 256 into 255.
  return std::min(CommonPrefixLength(self_, key), kBucketCount - 1);
}

std::list<RoutingTable::Entry>::iterator RoutingTable::Find(std::list<Entry>& bucket,
                                                            const PeerId& peer) {
  return std::find_if(bucket.begin(), bucket.end(), [&](const Entry& e) { return e.id == peer; });
}

RoutingTable::AddResult RoutingTable::TryAdd(const PeerId& peer) {
  const KadKey key = KeyOf(peer);
  if (key == self_) return {Outcome::kSelf, std::nullopt};
  core::MutexLock lock(mu_);
  auto& bucket = buckets_[IndexOf(key)];
  if (auto it = Find(bucket, peer); it != bucket.end()) {
    // Relinks the node within its own list, so nothing is copied and the size stays the same.
    bucket.splice(bucket.end(), bucket, it);
    return {Outcome::kRefreshed, std::nullopt};
  }
  if (bucket.size() >= bucket_size_) return {Outcome::kFull, bucket.front().id};
  bucket.push_back({peer, key});
  return {Outcome::kAdded, std::nullopt};
}

bool RoutingTable::Replace(const PeerId& oldest, const PeerId& newcomer) {
  const KadKey key = KeyOf(newcomer);
  if (key == self_) return false;
  core::MutexLock lock(mu_);
  const size_t index = IndexOf(key);
  // Evicting from another bucket would make no room where the newcomer belongs, and that bucket
  // could outgrow its limit.
  if (IndexOf(KeyOf(oldest)) != index) return false;
  auto& bucket = buckets_[index];
  auto it = Find(bucket, oldest);
  // Since TryAdd, `oldest` may have been removed or `newcomer` added by another thread; going on
  // would evict nobody or list a peer twice.
  if (it == bucket.end() || Find(bucket, newcomer) != bucket.end()) return false;
  bucket.erase(it);
  bucket.push_back({newcomer, key});
  return true;
}

bool RoutingTable::Remove(const PeerId& peer) {
  core::MutexLock lock(mu_);
  auto& bucket = buckets_[IndexOf(KeyOf(peer))];
  auto it = Find(bucket, peer);
  if (it == bucket.end()) return false;
  bucket.erase(it);
  return true;
}

bool RoutingTable::Contains(const PeerId& peer) const {
  core::MutexLock lock(mu_);
  const auto& bucket = buckets_[IndexOf(KeyOf(peer))];
  return std::any_of(bucket.begin(), bucket.end(), [&](const Entry& e) { return e.id == peer; });
}

size_t RoutingTable::Size() const {
  core::MutexLock lock(mu_);
  size_t n = 0;
  for (const auto& b : buckets_) n += b.size();
  return n;
}

// Needs no lock, as it reads only self_, which is const.
size_t RoutingTable::BucketIndex(const PeerId& peer) const { return IndexOf(KeyOf(peer)); }

std::vector<PeerId> RoutingTable::Bucket(size_t index) const {
  core::MutexLock lock(mu_);
  std::vector<PeerId> out;
  if (index >= buckets_.size()) return out;
  for (const auto& e : buckets_[index]) out.push_back(e.id);
  return out;
}

// Ranks the whole table, since bucket order reflects closeness to our own key and not to `target`.
// The pairs are copied under the lock and sorted after it is released; a count above the table's
// size returns every peer.
std::vector<PeerId> RoutingTable::NearestPeers(const KadKey& target, size_t count) const {
  std::vector<std::pair<KadKey, PeerId>> all;
  {
    core::MutexLock lock(mu_);
    for (const auto& b : buckets_) {
      for (const auto& e : b) all.emplace_back(Distance(target, e.key), e.id);
    }
  }
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PeerId> out;
  for (size_t i = 0; i < all.size() && i < count; ++i) out.push_back(std::move(all[i].second));
  return out;
}

}  // namespace zelk::libp2p::kad
