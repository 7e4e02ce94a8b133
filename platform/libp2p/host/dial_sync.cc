/*
 * Lets the first caller for a peer register a Pending and dial with the mutex released, while
 * later callers wait on the condition variable until it is marked done.
 */
#include "platform/libp2p/host/dial_sync.h"

namespace zelk::libp2p {

DialSync::Outcome DialSync::Do(const PeerId& peer, Deadline deadline,
                               const std::function<core::Status()>& dial) {
  core::MutexLock lock(mu_);
  if (auto it = pending_.find(peer); it != pending_.end()) {
    // The shared pointer keeps the result readable after the dialling caller has erased the map
    // entry.
    std::shared_ptr<Pending> theirs = it->second;
    auto finished = [&] { return theirs->done; };
    if (deadline) {
      if (!cv_.wait_until(lock.native(), *deadline, finished)) {
        return {core::Fail("failed to dial " + peer.ToString() +
                           ": timed out waiting for the dial in progress"),
                true};
      }
    } else {
      cv_.wait(lock.native(), finished);
    }
    return {theirs->result, true};
  }
  auto mine = std::make_shared<Pending>();
  pending_.emplace(peer, mine);
  lock.Unlock();
  core::Status result = dial();
  lock.Lock();
  mine->done = true;
  mine->result = result;
  // Erased under the lock that sets `done`, so the next caller starts a fresh dial.
  pending_.erase(peer);
  cv_.notify_all();
  return {std::move(result), false};
}

}  // namespace zelk::libp2p
