// The epoch clock. "epoch_1" opens in the first block that runs the end-of-block sequence; the
// open epoch closes once EpochIntervalSeconds have passed since it opened and its challenge
// generation has reached its last phase. Its reward distribution then runs over as many blocks
// as it needs; in the block that seals it the due deferred miner fees are released, the
// successor opens at the block time, the challenge generation state is deleted (so generation
// for the new epoch starts in the same block) and "ostrel.storage_epoch" (epoch_id,
// closed_epoch, closed_distributed_wei) is emitted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_epoch.h"

namespace zelk::storage::keeper {

struct EpochBlockResult {
  bool Closed = false;
  core::BigInt Distributed;
};

// The epoch whose mining budget receives this block's storage emission: the successor of a
// distribution in flight, else the open epoch, else "epoch_1".
core::Result<std::string> reservationEpochID(const Keeper& k, chain::Context& ctx);

// The number of `successor` when it names the epoch right after `open`, checked before the
// successor opens. The records the clock reads are validated when decoded, so today every
// successor passes; the check keeps a later change from opening a wrong epoch. Errors: the
// epoch id parser's and "epoch clock: successor %q is not the checked successor of %q".
core::Result<uint64_t> checkedSuccessor(const EpochState& open, std::string_view successor);

// One clock step in a branch of its own, written only on success. Errors: "epoch clock: epoch
// interval must be positive, got %d", "epoch clock: challenge cursor epoch %d does not match
// open epoch %d", "epoch clock: successor %q is not the checked successor of %q", and those of
// the readers, the distribution and the deferred release unchanged.
core::Result<EpochBlockResult> ProcessEpochBlock(const Keeper& k, chain::Context& ctx,
                                                 int64_t now);

}  // namespace zelk::storage::keeper
