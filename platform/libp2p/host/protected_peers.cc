/*
 * Keeps a set of tags per peer under one mutex. Unprotect removes a peer with its last tag, so the
 * mere presence of a peer means it is protected.
 */
#include "platform/libp2p/host/protected_peers.h"

namespace zelk::libp2p {

void ProtectedPeers::Protect(const PeerId& peer, const std::string& tag) {
  core::MutexLock lock(mu_);
  tags_[peer].insert(tag);
}

bool ProtectedPeers::Unprotect(const PeerId& peer, const std::string& tag) {
  core::MutexLock lock(mu_);
  auto it = tags_.find(peer);
  if (it == tags_.end()) return false;
  it->second.erase(tag);
  if (!it->second.empty()) return true;
  // IsProtected with an empty tag relies on no empty set remaining.
  tags_.erase(it);
  return false;
}

bool ProtectedPeers::IsProtected(const PeerId& peer, const std::string& tag) const {
  core::MutexLock lock(mu_);
  auto it = tags_.find(peer);
  if (it == tags_.end()) return false;
  return tag.empty() || it->second.contains(tag);
}

}  // namespace zelk::libp2p
