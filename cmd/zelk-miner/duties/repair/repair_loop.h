// The repair duty over the miner record: the executor's clients, clock and disk reading taken
// from the record, the guarded client for holders' endpoints and a plain client for the
// gateway's relay.
#pragma once

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/duties.h"

namespace zelk::miner {

class Miner;

// Runs the repair executor (repair_executor.h) until the context ends or it stays off.
void RunRepairLoop(const Context& ctx, Miner& m, const RepairSettings& s);

}  // namespace zelk::miner
