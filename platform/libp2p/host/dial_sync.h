// One dial per peer at a time. Callers that want a connection to a peer while a dial to it is
// already in flight wait for that dial's outcome instead of dialling again, so many streams
// opened at once to a new peer make one connection, and one handshake (which the remote
// counts against its per-address limit of handshakes in progress).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/deadline.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p {

class DialSync {
 public:
  struct Outcome {
    core::Status result;
    // True when another caller's dial gave the result.
    bool joined = false;
  };

  // Runs `dial` for `peer`, or, while another caller's dial to `peer` runs, waits for it
  // until `deadline` (then "failed to dial %s: timed out waiting for the dial in progress").
  Outcome Do(const PeerId& peer, Deadline deadline, const std::function<core::Status()>& dial);

 private:
  struct Pending {
    bool done = false;
    core::Status result;
  };
  core::Mutex mu_;
  std::condition_variable cv_;
  std::map<PeerId, std::shared_ptr<Pending>> pending_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p
