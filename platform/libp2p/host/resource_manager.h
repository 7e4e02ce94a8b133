// The host's resource accounting under ResourceLimits: a reservation that would pass a limit
// of any of its scopes is refused and leaves every count as it was; each granted reservation
// is released once. Counts of a peer, protocol or IP that drop to zero are forgotten, so the
// bookkeeping stays as small as what is in use. Safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/mutex.h"
#include "platform/libp2p/host/resource_limits.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p {

class ResourceManager {
 public:
  explicit ResourceManager(ResourceLimits limits) : limits_(limits) {}
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  // A connection in the system scope.
  [[nodiscard]] bool ReserveConn(Direction d);
  void ReleaseConn(Direction d);
  // A stream in the system scope and the peer's.
  [[nodiscard]] bool ReserveStream(const PeerId& peer, Direction d);
  void ReleaseStream(const PeerId& peer, Direction d);
  // An agreed stream in its protocol's scope.
  [[nodiscard]] bool ReserveProtocolStream(const std::string& protocol, Direction d);
  void ReleaseProtocolStream(const std::string& protocol, Direction d);
  // An inbound connection in its upgrade, from the IP (its text).
  [[nodiscard]] bool ReserveHandshake(const std::string& ip);
  void ReleaseHandshake(const std::string& ip);

  size_t Conns() const;
  size_t Streams() const;
  size_t PeerStreams(const PeerId& peer, Direction d) const;
  size_t ProtocolStreams(const std::string& protocol, Direction d) const;
  size_t Handshakes(const std::string& ip) const;

 private:
  // Counts of one direction pair.
  struct InOut {
    size_t in = 0, out = 0;
    size_t& Of(Direction d) { return d == Direction::kInbound ? in : out; }
    size_t Of(Direction d) const { return d == Direction::kInbound ? in : out; }
  };
  template <typename Key>
  static bool ReserveKeyed(std::map<Key, InOut>& counts, const Key& key, Direction d,
                           size_t limit);
  template <typename Key>
  static void ReleaseKeyed(std::map<Key, InOut>& counts, const Key& key, Direction d);

  const ResourceLimits limits_;
  mutable core::Mutex mu_;
  InOut conns_ GUARDED_BY(mu_);
  InOut streams_ GUARDED_BY(mu_);
  std::map<PeerId, InOut> peer_streams_ GUARDED_BY(mu_);
  std::map<std::string, InOut> protocols_ GUARDED_BY(mu_);
  std::map<std::string, size_t> handshakes_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p
