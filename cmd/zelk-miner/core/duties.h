// Seam: the miner's recurring duties on the chain (auto-claim, proving, deletion, repair,
// provider announcement) and the clean-up-only mode; capacity scaling is capacity_scale.h.
// Each loop runs as one worker until the context ends and never stops on a failure of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/encoding/address_blocked.h"

namespace zelk::miner {

class Miner;

struct ClaimSettings {
  bool enabled = true;
  Duration interval{0};
  core::BigInt min_claim;
  uint64_t gas_buffer = 0, claim_gas = 0;
};

struct RepairSettings {
  bool enabled = true;
  Duration interval{0};
  int64_t concurrency = 0;
  core::BigInt min_reward;
  Duration task_timeout{0};
  // Networks the holders' fetches may dial although the dial guard blocks them (-dial-allow).
  std::vector<encoding::Cidr> dial_allow;
};

class Duties {
 public:
  virtual ~Duties() = default;
  virtual void AutoClaimLoop(const Context& ctx, Miner& m, const ClaimSettings& s) = 0;
  virtual void ProveLoop(const Context& ctx, Miner& m, Duration interval) = 0;
  virtual void DeleteLoop(const Context& ctx, Miner& m, Duration interval) = 0;
  virtual void RepairLoop(const Context& ctx, Miner& m, const RepairSettings& s) = 0;
  virtual void AnnounceLoop(const Context& ctx, Miner& m) = 0;
  // The miner's restore hook (Miner::on_restore): the provider announcement when serving, and
  // the mining status report.
  virtual void AnnounceAfterReconnect(const Context& ctx, Miner& m) = 0;
  virtual core::Status RunCleanupOnly(const Context& ctx, Miner& m, Duration idle) = 0;
};

// The duties of this build: the auto-claim (auto_claim.h) over the miner record's clients, the
// proving loop (prove_loop.h), the repair executor (repair_loop.h), deletion and the
// cleanup-only mode (delete_tasks.h, cleanup_only.h), the provider announcement
// (announce_loop.h).
std::unique_ptr<Duties> NewDuties();

}  // namespace zelk::miner
