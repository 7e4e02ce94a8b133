/*
 * Keeps a bounded, mutex-guarded record per peer. Writers reach their entry through At, which
 * creates it or refreshes its idle time; readers only look up and copy out, so asking about a peer
 * neither creates an entry nor prolongs one. No timer runs here: expiry and eviction happen inside
 * At, when an unknown peer is written.
 */
#include "platform/libp2p/host/peerstore.h"

#include <algorithm>

namespace zelk::libp2p {

namespace {

void AppendNew(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& a : from) {
    if (std::find(to.begin(), to.end(), a) == to.end()) to.push_back(a);
  }
}

}  // namespace

// An entry goes once its idle time reaches the limit exactly: with 30 minutes, one idle since
// 10:00 is dropped by an insertion at 10:30. An open connection or a permanent address exempts it.
void Peerstore::ForgetIdle(Clock::time_point now) {
  std::erase_if(peers_, [&](const auto& entry) {
    const Entry& e = entry.second;
    return e.conns == 0 && e.permanent.empty() && now - e.idle_since >= limits_.forget_after;
  });
}

// The reference stays valid only while mu_ is held, since a later call for another new peer may
// erase the entry.
Peerstore::Entry& Peerstore::At(const PeerId& peer) {
  const Clock::time_point now = now_();
  if (auto it = peers_.find(peer); it != peers_.end()) {
    it->second.idle_since = now;
    return it->second;
  }
  ForgetIdle(now);
  // Expiry has already run, so a live peer is evicted only if that freed too little. When every
  // entry is connected or permanent, nothing is erased and the map grows past max_peers.
  if (peers_.size() >= limits_.max_peers) {
    auto oldest = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
      if (!it->second.permanent.empty() || it->second.conns > 0) continue;
      // The order is that of first insertion; later writes refresh idle_since but not learnt.
      if (oldest == peers_.end() || it->second.learnt < oldest->second.learnt) oldest = it;
    }
    if (oldest != peers_.end()) peers_.erase(oldest);
  }
  Entry& e = peers_[peer];
  e.learnt = next_learnt_++;
  e.idle_since = now;
  return e;
}

void Peerstore::Connected(const PeerId& peer) {
  core::MutexLock lock(mu_);
  ++At(peer).conns;
}

void Peerstore::Disconnected(const PeerId& peer) {
  core::MutexLock lock(mu_);
  auto it = peers_.find(peer);
  // Ignoring an unknown peer or a zero count keeps the unsigned counter from wrapping.
  if (it == peers_.end() || it->second.conns == 0) return;
  if (--it->second.conns == 0) it->second.idle_since = now_();
}

void Peerstore::AddLearnt(Entry& e, const std::vector<std::string>& addrs) const {
  for (const auto& a : addrs) {
    // With a limit of 32 and 30 held, five new addresses add the first two.
    if (e.addrs.size() >= limits_.max_addrs_per_peer) return;
    if (std::find(e.addrs.begin(), e.addrs.end(), a) == e.addrs.end()) e.addrs.push_back(a);
  }
}

void Peerstore::AddAddrs(const PeerId& peer, const std::vector<std::string>& addrs) {
  // Returns before At, so an empty list creates no entry.
  if (addrs.empty()) return;
  core::MutexLock lock(mu_);
  AddLearnt(At(peer), addrs);
}

void Peerstore::AddPermanentAddrs(const PeerId& peer, const std::vector<std::string>& addrs) {
  core::MutexLock lock(mu_);
  AppendNew(At(peer).permanent, addrs);
}

void Peerstore::SetAddrs(const PeerId& peer, std::vector<std::string> addrs) {
  core::MutexLock lock(mu_);
  Entry& e = At(peer);
  // Clearing first gives the new list the whole cap; an empty list leaves just the permanent
  // addresses.
  e.addrs.clear();
  AddLearnt(e, addrs);
}

std::vector<std::string> Peerstore::Addrs(const PeerId& peer) const {
  core::MutexLock lock(mu_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return {};
  std::vector<std::string> out = it->second.permanent;
  // An address can sit in both lists, because AddLearnt checks only the learnt one; the duplicate
  // is dropped here.
  AppendNew(out, it->second.addrs);
  return out;
}

void Peerstore::SetProtocols(const PeerId& peer, std::vector<std::string> protocols) {
  core::MutexLock lock(mu_);
  At(peer).protocols = std::move(protocols);
}

std::vector<std::string> Peerstore::Protocols(const PeerId& peer) const {
  core::MutexLock lock(mu_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::vector<std::string>{} : it->second.protocols;
}

void Peerstore::SetPublicKey(const PeerId& peer, const PublicKey& key) {
  core::MutexLock lock(mu_);
  At(peer).key = key;
}

std::optional<PublicKey> Peerstore::GetPublicKey(const PeerId& peer) const {
  core::MutexLock lock(mu_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::nullopt : it->second.key;
}

void Peerstore::SetAgentVersion(const PeerId& peer, std::string agent) {
  core::MutexLock lock(mu_);
  At(peer).agent = std::move(agent);
}

std::string Peerstore::AgentVersion(const PeerId& peer) const {
  core::MutexLock lock(mu_);
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::string() : it->second.agent;
}

std::vector<PeerId> Peerstore::Peers() const {
  core::MutexLock lock(mu_);
  std::vector<PeerId> out;
  for (const auto& [id, e] : peers_) out.push_back(id);
  return out;
}

size_t Peerstore::Size() const {
  core::MutexLock lock(mu_);
  return peers_.size();
}

}  // namespace zelk::libp2p
