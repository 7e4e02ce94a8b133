// The connection manager's protections: a peer protected under at least one tag keeps its
// connections when the manager trims (a relay that holds our reservation, for one). Each
// owner protects and unprotects under its own tag, so owners do not undo each other. Safe from
// any thread.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/core/mutex.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p {

class ProtectedPeers {
 public:
  void Protect(const PeerId& peer, const std::string& tag);
  // Result: whether the peer stays protected under another tag.
  bool Unprotect(const PeerId& peer, const std::string& tag);
  // Under `tag`, or under any tag when it is empty.
  bool IsProtected(const PeerId& peer, const std::string& tag = "") const;

 private:
  mutable core::Mutex mu_;
  std::map<PeerId, std::set<std::string>> tags_ GUARDED_BY(mu_);  // no empty sets
};

}  // namespace zelk::libp2p
