/*
 * Returns at the first check that settles the matter, so a usable endpoint serves even with
 * uploads switched off.
 */
#include "cmd/zelk-miner/reachability/serving_decision.h"

#include "cmd/zelk-miner/reachability/reachability.h"
#include "x/storage/types/peer/endpoint.h"

namespace zelk::miner {

ServingDecision DecideServing(std::string_view endpoint, bool p2p_upload_disabled,
                              const PeerSnapshot& peer, int64_t now_unix_nanos) {
  if (storage::EndpointUsable(endpoint)) return {true, ServingReason::kEndpoint};
  if (p2p_upload_disabled) return {false, ServingReason::kUploadsOff};
  for (const auto& a : peer.addrs) {
    if (!RelayedAddr(a) && DialablePeerAddr(a)) return {true, ServingReason::kDirect};
  }
  // Looks at the stored time only, so a recent confirmation counts even when the current address
  // list is empty.
  if (RelayFresh(peer, now_unix_nanos)) return {true, ServingReason::kRelay};
  return {false, ServingReason::kNone};
}

}  // namespace zelk::miner
