/*
 * Holds the latest peer report, with the id and addresses behind a shared lock and the relay time
 * in an atomic, and tells from a copied snapshot whether the relay time is still fresh.
 */
#include "cmd/zelk-miner/reachability/peer_snapshot.h"

#include <utility>

#include "cmd/zelk-miner/reachability/reachability.h"

namespace zelk::miner {

bool RelayFresh(const PeerSnapshot& peer, int64_t now_unix_nanos) {
  return peer.relay_ok_unix_nanos > 0 && now_unix_nanos - peer.relay_ok_unix_nanos <= kRelayFreshNanos;
}

bool RelayedAddr(const std::string& addr) { return addr.find(kCircuitMarker) != std::string::npos; }

void PeerIdentityBoard::Report(std::string peer_id, std::vector<std::string> addrs,
                               int64_t now_unix_nanos) {
  // Worked out before the addresses are moved into the member below.
  bool relayed = false;
  for (const auto& a : addrs) relayed = relayed || RelayedAddr(a);
  {
    core::ExclusiveLock lock(mu_);
    peer_id_ = std::move(peer_id);
    addrs_ = std::move(addrs);
  }
  if (!relayed) return;
  // A failed exchange reloads seen, so the loop ends as soon as an equal or later time is stored.
  int64_t seen = relay_ok_.load();
  while (seen < now_unix_nanos && !relay_ok_.compare_exchange_weak(seen, now_unix_nanos)) {
  }
}

PeerSnapshot PeerIdentityBoard::Snapshot() const {
  core::SharedLock lock(mu_);
  return PeerSnapshot{peer_id_, addrs_, relay_ok_.load()};
}

}  // namespace zelk::miner
