// A chain behind the fake services: when FakeNet has one, the chain node's RPC and the
// gateway routes that read or change chain state answer from it instead of the scripted state
// (faults still apply first). The node mode's ChainNode is one (node/node_backend.h).
#pragma once

#include <optional>

#include "testing/fakenet/exchange.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

class ChainBackend {
 public:
  virtual ~ChainBackend() = default;
  // The reply to a matched request of `service`, or nothing to leave it to the scripted state.
  // Called without FakeNet's lock held.
  virtual std::optional<FakeReply> Answer(Service service, const RouteMatch& match,
                                          const FakeRequest& request) = 0;
};

}  // namespace zelk::fakenet
