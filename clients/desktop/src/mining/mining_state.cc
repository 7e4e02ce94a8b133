/*
 * Blanks a finished miner's running details, while its address, launch and exit code stay.
 */
#include "clients/desktop/src/mining/mining_state.h"

namespace zelk::desktop::mining {

void MiningState::ClearRunning() {
  addr.clear();
  endpoint.clear();
  reachability.clear();
  peer_id.clear();
  started_at = 0;
}

}  // namespace zelk::desktop::mining
