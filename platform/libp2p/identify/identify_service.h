// Identify on a host: answers "/ipfs/id/1.0.0" with this host's record, identifies every new
// connection's peer into the peerstore, takes pushed records on "/ipfs/id/push/1.0.0", and
// pushes our record to connected peers when our protocols change. What peers observe of our
// address is kept (ObservedHosts) for a host behind a NAT.
//
// Lifetime: the pushes run on the service's own threads, each holding the service; Close waits
// for them, after which no push starts. Close the host first, so that a push to a peer that
// does not answer ends at once.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/mutex.h"
#include "platform/libp2p/host/host.h"
#include "platform/libp2p/host/worker_threads.h"
#include "platform/libp2p/identify/identify_record.h"
#include "platform/libp2p/identify/observed_hosts.h"

namespace zelk::libp2p::identify {

inline constexpr std::string_view kIdentifyProtocol = "/ipfs/id/1.0.0";
inline constexpr std::string_view kIdentifyPushProtocol = "/ipfs/id/push/1.0.0";

class IdentifyService : public std::enable_shared_from_this<IdentifyService> {
 public:
  // Registers the handlers and observers on the host.
  static std::shared_ptr<IdentifyService> Start(std::shared_ptr<Host> host,
                                                std::string agent_version);

  // Our record as sent to a peer whose connection's remote address is `observed`.
  IdentifyRecord OwnRecord(const std::string& observed) const;
  // Runs identify with a connected peer and stores what it says. Errors: the stream's and
  // the record's, and "identify: peer %s sent the key of %s" for a key that is not the peer's.
  [[nodiscard]] core::Result<IdentifyRecord> IdentifyPeer(const PeerId& peer, Deadline deadline)
      EXCLUDES(mu_);
  // Our IPv4 addresses as the peers observe them, confirmed (ObservedHosts::Confirmed).
  std::vector<std::string> ConfirmedObservedHosts() const;
  // Waits until the peer has been identified once (after a connection), or the deadline.
  bool WaitIdentified(const PeerId& peer, Deadline deadline) EXCLUDES(mu_);
  void Push() EXCLUDES(mu_);
  // Pushes on a thread of the service's own.
  void PushInBackground() EXCLUDES(mu_);
  // Waits for the pushes running; none starts after.
  void Close() EXCLUDES(mu_);

 private:
  IdentifyService(std::shared_ptr<Host> host, std::string agent);
  [[nodiscard]] core::Status Store(const PeerId& peer, const IdentifyRecord& record);
  void Serve(std::shared_ptr<Stream> s);
  void ServePush(std::shared_ptr<Stream> s);

  std::weak_ptr<Host> host_;
  std::string agent_;
  ObservedHosts observed_;
  mutable core::Mutex mu_;
  std::condition_variable cv_;
  std::set<PeerId> identified_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  // Last member: its end waits for the pushes before the rest goes.
  WorkerThreads pushes_;
};

}  // namespace zelk::libp2p::identify
