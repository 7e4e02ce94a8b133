// The two snapshots of the mining state that commands answer and events carry. Keys are
// written in the byte order of their text.
//   MiningStatus:  addr adopted canStop endpoint lastExitCode lastStopByUser logs minerAddress
//                  peerId pid reachability restartPending running startedAt stopping
//   CleanupStatus: lastExitCode lastStopByUser pid running startedAt stopping
// An exit code is a number or null; a pid is a number, or null when nothing runs.
#pragma once

#include <nlohmann/json.hpp>

#include "clients/desktop/src/mining/mining_state.h"

namespace zelk::desktop::mining {

nlohmann::json MiningStatusJson(const MiningState& state);
nlohmann::json CleanupStatusJson(const MiningState& state);

}  // namespace zelk::desktop::mining
