// Whether readers can reach the miner, the one decision that the provider announcement and
// /status share. First match wins:
//   1. the endpoint is usable (storage::EndpointUsable)             -> serving (kEndpoint)
//   2. p2p uploads are switched off                                  -> not serving (kUploadsOff)
//   3. a non-relayed announce address is dialable (DialablePeerAddr) -> serving (kDirect)
//   4. a relay reservation was confirmed at most 180 s ago           -> serving (kRelay),
//      else not serving (kNone)
#pragma once

#include <cstdint>
#include <string_view>

#include "cmd/zelk-miner/reachability/peer_snapshot.h"

namespace zelk::miner {

enum class ServingReason { kEndpoint, kUploadsOff, kDirect, kRelay, kNone };

struct ServingDecision {
  bool serving = false;
  ServingReason reason = ServingReason::kNone;
};

ServingDecision DecideServing(std::string_view endpoint, bool p2p_upload_disabled,
                              const PeerSnapshot& peer, int64_t now_unix_nanos);

}  // namespace zelk::miner
