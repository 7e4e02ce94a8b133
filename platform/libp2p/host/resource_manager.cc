/*
 * Counts connections, streams and upgrades against fixed limits under a single mutex, so each
 * check and its increment are one atomic step. Reserve calls answer at once with true or false and
 * never wait. A stream is counted in two separate steps: ReserveStream covers the system and peer
 * scopes, ReserveProtocolStream the protocol scope, and each needs its own release with the same
 * key and direction.
 */
#include "platform/libp2p/host/resource_manager.h"

namespace zelk::libp2p {

// The limit applies to one direction of one key, so a key full inbound can still reserve outbound.
// Callers hold mu_.
template <typename Key>
bool ResourceManager::ReserveKeyed(std::map<Key, InOut>& counts, const Key& key, Direction d,
                                   size_t limit) {
  auto it = counts.find(key);
  if (it == counts.end()) {
    // A zero limit is refused before the map is touched, so no empty entry is left behind.
    if (limit == 0) return false;
    counts[key].Of(d) = 1;
    return true;
  }
  if (it->second.Of(d) >= limit) return false;
  ++it->second.Of(d);
  return true;
}

template <typename Key>
void ResourceManager::ReleaseKeyed(std::map<Key, InOut>& counts, const Key& key, Direction d) {
  auto it = counts.find(key);
  if (it == counts.end() || it->second.Of(d) == 0) return;
  --it->second.Of(d);
  // The entry must outlive one direction reaching zero, as the other may still be in use.
  if (it->second.in == 0 && it->second.out == 0) counts.erase(it);
}

bool ResourceManager::ReserveConn(Direction d) {
  const size_t dir_limit =
      d == Direction::kInbound ? limits_.conns_inbound : limits_.conns_outbound;
  core::MutexLock lock(mu_);
  // Both the total and the direction must have room: with the defaults, 512 inbound connections
  // refuse another inbound one although the total of 1024 is only half used.
  if (conns_.in + conns_.out >= limits_.conns || conns_.Of(d) >= dir_limit) return false;
  ++conns_.Of(d);
  return true;
}

void ResourceManager::ReleaseConn(Direction d) {
  core::MutexLock lock(mu_);
  if (conns_.Of(d) > 0) --conns_.Of(d);
}

bool ResourceManager::ReserveStream(const PeerId& peer, Direction d) {
  const bool in = d == Direction::kInbound;
  const size_t dir_limit = in ? limits_.streams_inbound : limits_.streams_outbound;
  const size_t peer_limit = in ? limits_.peer_streams_inbound : limits_.peer_streams_outbound;
  core::MutexLock lock(mu_);
  if (streams_.in + streams_.out >= limits_.streams || streams_.Of(d) >= dir_limit) return false;
  // This comes after the system check because it increments on success; a refusal at either step
  // therefore needs no rollback.
  if (!ReserveKeyed(peer_streams_, peer, d, peer_limit)) return false;
  ++streams_.Of(d);
  return true;
}

void ResourceManager::ReleaseStream(const PeerId& peer, Direction d) {
  core::MutexLock lock(mu_);
  if (streams_.Of(d) > 0) --streams_.Of(d);
  ReleaseKeyed(peer_streams_, peer, d);
}

bool ResourceManager::ReserveProtocolStream(const std::string& protocol, Direction d) {
  const size_t limit = d == Direction::kInbound ? limits_.protocol_streams_inbound
                                                : limits_.protocol_streams_outbound;
  core::MutexLock lock(mu_);
  return ReserveKeyed(protocols_, protocol, d, limit);
}

void ResourceManager::ReleaseProtocolStream(const std::string& protocol, Direction d) {
  core::MutexLock lock(mu_);
  ReleaseKeyed(protocols_, protocol, d);
}

bool ResourceManager::ReserveHandshake(const std::string& ip) {
  core::MutexLock lock(mu_);
  size_t& n = handshakes_[ip];
  if (n >= limits_.handshakes_per_ip) {
    // The lookup above inserts a zero for a new IP; with a limit of zero that entry would
    // otherwise stay.
    if (n == 0) handshakes_.erase(ip);
    return false;
  }
  ++n;
  return true;
}

void ResourceManager::ReleaseHandshake(const std::string& ip) {
  core::MutexLock lock(mu_);
  auto it = handshakes_.find(ip);
  if (it == handshakes_.end()) return;
  // Stored counts are at least one, so the decrement cannot wrap.
  if (--it->second == 0) handshakes_.erase(it);
}

size_t ResourceManager::Conns() const {
  core::MutexLock lock(mu_);
  return conns_.in + conns_.out;
}

size_t ResourceManager::Streams() const {
  core::MutexLock lock(mu_);
  return streams_.in + streams_.out;
}

size_t ResourceManager::PeerStreams(const PeerId& peer, Direction d) const {
  core::MutexLock lock(mu_);
  auto it = peer_streams_.find(peer);
  return it == peer_streams_.end() ? 0 : it->second.Of(d);
}

size_t ResourceManager::ProtocolStreams(const std::string& protocol, Direction d) const {
  core::MutexLock lock(mu_);
  auto it = protocols_.find(protocol);
  return it == protocols_.end() ? 0 : it->second.Of(d);
}

size_t ResourceManager::Handshakes(const std::string& ip) const {
  core::MutexLock lock(mu_);
  auto it = handshakes_.find(ip);
  return it == handshakes_.end() ? 0 : it->second;
}

}  // namespace zelk::libp2p
