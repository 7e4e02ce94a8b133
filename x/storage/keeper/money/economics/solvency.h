// The solvency report: what the module owes, from its own records, against what it holds in
// "storagev2" and "storagev2_fee_pool" and in the gas accounts of unclosed upload sessions.
// Computed afresh each time and never stored; the check runs at every height divisible by 500.
//
// Components, in order: storage_fee_pool, pending_miner_release, permanent_fund,
// slashed_compensation, pending_repair_rewards (RewardPools); emission_storage,
// emission_validator, emission_foundation, emission_retrieval (EmissionPools);
// epoch_mining_budget; vesting_liability; frozen_epoch_distribution (only when positive);
// open_intent_escrow; upload_session_fee; upload_session_gas; miner_stakes.
//
// A mismatch logs "storage solvency mismatch" at error level and emits
// "ostrel.storage_solvency_mismatch" (module_balance_wei, fee_pool_balance_wei,
// external_assets_wei, liabilities_wei, delta_wei); it fails the block only while the
// parameter solvency_halt_on_mismatch is on.
#pragma once

#include <string>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

inline constexpr int64_t kSolvencyCheckInterval = 500;

struct SolvencyComponent {
  std::string Name;
  core::BigInt Amount;
};

struct SolvencyReport {
  core::BigInt ModuleBalance;
  core::BigInt FeePoolBalance;
  core::BigInt ExternalAssets;
  std::vector<SolvencyComponent> Components;
  core::BigInt Liabilities;
  core::BigInt Delta;  // ModuleBalance + FeePoolBalance + ExternalAssets - Liabilities
  bool Balanced = false;
};

struct SessionLiabilities {
  core::BigInt fee;
  core::BigInt gas;
};

core::Result<SolvencyReport> BuildSolvencyReport(const Keeper& k, chain::Context& ctx);
// The report's failure unchanged; on a mismatch the log line and the event, then, with the
// halt switch on, "storage solvency mismatch: assets %s, liabilities %s, delta %s".
core::Status CheckSolvency(const Keeper& k, chain::Context& ctx);
// CheckSolvency at heights divisible by 500; nothing at any other.
core::Status CheckSolvencyIfDue(const Keeper& k, chain::Context& ctx);

core::Result<core::BigInt> openIntentLiabilities(const Keeper& k, chain::Context& ctx);
core::Result<SessionLiabilities> uploadSessionLiabilities(const Keeper& k, chain::Context& ctx);
core::Result<core::BigInt> minerStakeLiabilities(const Keeper& k, chain::Context& ctx);

}  // namespace zelk::storage::keeper
