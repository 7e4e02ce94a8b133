// The work of the storage module's economics and assurance parts that its genesis and its
// end-of-block sequence run, as the module reaches it: the vesting liability and the funding
// of the emission pools at genesis; at each block's end the vesting prune, the epoch clock,
// the expiry and clean-up of challenges and tasks, the capacity record, the emission release,
// challenge and probe generation and the solvency check. The counts these give back are not
// used by the sequence.
#pragma once

#include <cstdint>

#include "platform/core/error.h"
#include "proto/zelk/storage/genesis.zpb.h"

namespace zelk::chain {
class Context;
}

namespace zelk::storage::keeper {

class BlockServices {
 public:
  virtual ~BlockServices();

  // --- genesis ---
  // Recomputes the vesting liability from every mining-reward bucket, stores it and marks it
  // initialised.
  virtual core::Status RebuildVestingLiability(chain::Context& ctx) = 0;
  // Funds the emission pools and the airdrop and stores the recipient addresses;
  // "tokenomics: bank keeper not wired" without a bank.
  virtual core::Status InitTokenomics(chain::Context& ctx, const Tokenomics& tokenomics) = 0;

  // --- end of block, in the order the sequence runs them ---
  // "vesting liability aggregate is not initialized" before genesis built it.
  virtual core::Status RequireVestingLiability(chain::Context& ctx) = 0;
  // Prunes settled mining-reward buckets past their vesting; a limit below 1 means 200.
  virtual core::Status SweepVestingBuckets(chain::Context& ctx, int64_t now,
                                           uint32_t vesting_days, uint32_t limit) = 0;
  // Stores the first epoch when there is none.
  virtual core::Status EnsureEpochState(chain::Context& ctx, int64_t now) = 0;
  virtual core::Status ExpireOverdueChallenges(chain::Context& ctx, int64_t now) = 0;
  virtual core::Status SweepRepairTasks(chain::Context& ctx, int64_t now, uint32_t limit) = 0;
  virtual core::Status SweepDeleteTasks(chain::Context& ctx, int64_t now, uint32_t limit) = 0;
  virtual core::Status SweepRetainedTasks(chain::Context& ctx, int64_t now, uint32_t limit) = 0;
  // Removes closed challenges past their retention, with their proofs, and the assignment
  // markers of finished generations; a limit of 0 means 256.
  virtual core::Status SweepRetainedChallenges(chain::Context& ctx, int64_t now,
                                               uint32_t limit) = 0;
  virtual core::Status RecordNetworkCapacityDayStrict(chain::Context& ctx) = 0;
  virtual core::Status ReleasePerBlock(chain::Context& ctx) = 0;
  virtual core::Status ProcessEpochBlock(chain::Context& ctx, int64_t now) = 0;
  virtual core::Status ProcessStorageChallengeBlock(chain::Context& ctx) = 0;
  virtual core::Status ProcessRetrievalProbeBlock(chain::Context& ctx) = 0;
  // Runs the solvency check at heights divisible by 500.
  virtual core::Status CheckSolvencyIfDue(chain::Context& ctx) = 0;
};

}  // namespace zelk::storage::keeper
