// The mining commands for the dispatcher, and the mining control as the shell sees it.
//   mining_start, mining_start_cleanup   (asynchronous) argument `config`: any JSON
//   mining_status, mining_stop, mining_cleanup_status, mining_stop_cleanup   no arguments
//   mining_data_dir_info                 argument `input`: any JSON
//   disk_free_space                      argument `dir_path`: text or null
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/command/mining_seam.h"
#include "clients/desktop/src/mining/mining_manager.h"

namespace zelk::desktop::mining {

// The manager as each use takes it (one made apart: DeferredManager::Get).
using ManagerSource = std::function<std::shared_ptr<MiningManager>()>;

std::vector<Command> MiningCommands(ManagerSource manager);
std::vector<Command> MiningCommands(std::shared_ptr<MiningManager> manager);

// The shell's seam over the manager: the exit's stop is Stop and StopCleanup together.
std::unique_ptr<MiningSeam> MiningSeamOf(ManagerSource manager);
std::unique_ptr<MiningSeam> MiningSeamOf(std::shared_ptr<MiningManager> manager);

}  // namespace zelk::desktop::mining
