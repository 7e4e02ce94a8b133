// The miner's own peer identity as the shard network reports it: the peer id, the announce
// addresses and when a relay reservation was last confirmed. The serving decision, the
// provider announcement and /status read it through PeerSnapshotSource; the shard network
// feeds it, through the daemon's readiness callback or a source of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/mutex.h"

namespace zelk::miner {

struct PeerSnapshot {
  std::string peer_id;             // base58; empty before the shard network's first report
  std::vector<std::string> addrs;  // announce addresses as multiaddress text, relayed included
  // Unix nanoseconds of the last report that carried a relay circuit address; 0 = never.
  int64_t relay_ok_unix_nanos = 0;
};

// How long a relay reservation counts as confirmed after the report that carried it.
inline constexpr int64_t kRelayFreshNanos = int64_t{180} * 1'000'000'000;

// relay_ok_unix_nanos > 0 and now minus it at most 180 s (exactly 180 s still counts).
bool RelayFresh(const PeerSnapshot& peer, int64_t now_unix_nanos);

// Whether `addr` is a relay circuit address (it contains "/p2p-circuit/").
bool RelayedAddr(const std::string& addr);

class PeerSnapshotSource {
 public:
  virtual ~PeerSnapshotSource() = default;
  // A copy taken at once, consistent in itself; callable from any thread.
  virtual PeerSnapshot Snapshot() const = 0;
};

// The snapshot fed by readiness reports. Until the first report there is no peer id, no
// address and no fresh relay.
class PeerIdentityBoard final : public PeerSnapshotSource {
 public:
  // Replaces the peer id and the addresses (keeping its own copy). When any address is
  // relayed, `now_unix_nanos` becomes the relay time, which never moves backward.
  void Report(std::string peer_id, std::vector<std::string> addrs, int64_t now_unix_nanos)
      EXCLUDES(mu_);
  PeerSnapshot Snapshot() const override EXCLUDES(mu_);

 private:
  mutable core::SharedMutex mu_;
  std::string peer_id_ GUARDED_BY(mu_);
  std::vector<std::string> addrs_ GUARDED_BY(mu_);
  std::atomic<int64_t> relay_ok_{0};
};

}  // namespace zelk::miner
