// The mining status report against the gateway: one run, and the loop that repeats it.
#pragma once

#include <string>
#include <vector>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/failure_backoff.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "platform/core/error.h"

namespace zelk::miner {

// Reads /miners/<addressHex>, its /rewards and /status, builds the report and logs it through
// the miner's log. Errors: "read miner status: %w", "read miner status: HTTP %d" and those of
// BuildMiningStatusReport. An unreadable rewards or status answer is a data gap, not an error.
// The report's warnings also carry what the miner finds on its own machine (LocalWarnings), so
// it is never called healthy while it cannot do its work.
core::Status MiningStatusOnce(const Context& ctx, const Miner& m);

// Reads the chain node's latest block time (with -chain-rpc) and gives the miner's chain clock
// the reading, logging a change of its verdict. Nothing without a chain node or on a failure.
void MeasureClockSkew(const Context& ctx, const Miner& m);

// The warnings of the miner's own state: a clock beyond the tolerance from the chain's, a shard
// store that is not ok (Miner::StoreNow).
std::vector<std::string> LocalWarnings(const Miner& m);

// MiningStatusOnce every `interval` (the first after one interval) until the context ends;
// logs "mining status: %v" for a failed run, after which the wait before the next doubles from
// the interval up to four intervals while runs fail (failure_backoff.h). `wait` waits between
// runs, `jitter` scales the back-off's waits.
void MiningStatusLoop(const Context& ctx, const Miner& m, Duration interval,
                      const WaitFn& wait = WaitOrDone, const JitterFn& jitter = JitterDelay);

}  // namespace zelk::miner
