// Fee-free duty quotas: per signer and epoch, how many proof submissions, provider
// announcements and maintenance transactions (repair claims and completions, delete
// completions) may go without a fee, and how many fee-free duty transactions a signer has
// reserved as pending. The chain application calls these; nothing inside the keeper does.
//
//   0xB8 | address   proof quota         FreeDutyQuota (epoch id, count)
//   0xB9 | address   announce quota      FreeDutyQuota
//   0xBA | address   maintenance quota   FreeDutyQuota
//   0xBB | address   pending duty txs    count u32 | epoch id (1..128 bytes)
//
// A quota record of an earlier epoch counts as 0 used and is overwritten by the next attempt;
// a record that does not decode counts as none. The epoch is the open epoch's id, "epoch_1"
// before the first. A pending reservation lasts until the application releases it (the duty
// was settled) or its epoch ends; a stored count without an epoch (4 bytes) counts in every
// epoch until released, any other width reads as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kMaxPendingFreeDutyTx = 2;

struct FreeDutyBudget {
  uint32_t used = 0;
  uint32_t limit = 0;
  bool operator==(const FreeDutyBudget&) const = default;
};

// The base errors.
const core::Error& ErrFreeProofQuotaExhausted();        // "free proof quota exhausted"
const core::Error& ErrFreeAnnounceQuotaExhausted();     // "free announce quota exhausted"
const core::Error& ErrFreeMaintenanceQuotaExhausted();  // "free maintenance quota exhausted"
const core::Error& ErrTooManyPendingFreeDuty();  // "too many fee-free duty transactions pending"

// The open epoch's id, or "epoch_1" before the first.
core::Result<std::string> freeQuotaEpochID(const Keeper& k, chain::Context& ctx);
// The miner's announce limit: min(MaxFreeAnnouncesPerEpoch, stake-capped capacity /
// MinerAnnounceFreeWeightBytes + 1), 1 below the weight or when the weight is 0, 0 when the
// maximum is 0.
uint32_t freeAnnounceLimit(const Miner& miner, const Params& params);

// Budgets never fail: an unusable signer or a failed read gives (0, 0).
FreeDutyBudget FreeProofAttemptBudget(const Keeper& k, chain::Context& ctx,
                                      std::string_view signer);
FreeDutyBudget FreeAnnounceAttemptBudget(const Keeper& k, chain::Context& ctx,
                                         std::string_view signer);
FreeDutyBudget FreeMaintenanceAttemptBudget(const Keeper& k, chain::Context& ctx,
                                            std::string_view signer);
// Count one attempt, or refuse with "%w: signer %s used %d of %d free attempts in epoch %s".
// A quota switched off (limit 0) or an empty signer counts nothing and succeeds.
core::Status ConsumeFreeProofAttempt(const Keeper& k, chain::Context& ctx,
                                     std::string_view signer);
core::Status ConsumeFreeAnnounceAttempt(const Keeper& k, chain::Context& ctx,
                                        std::string_view signer);
core::Status ConsumeFreeMaintenanceAttempt(const Keeper& k, chain::Context& ctx,
                                           std::string_view signer);

// Raises the signer's pending count of this epoch, at most to 2. "%w: empty signer", "%w: %v"
// (the signer's decoding error), "%w: signer %s already has %d fee-free duty transactions
// pending", all over "too many fee-free duty transactions pending".
core::Status ReservePendingFreeDutyTx(const Keeper& k, chain::Context& ctx,
                                      std::string_view signer);
// Lowers the signer's pending count by one once its duty transaction is settled; nothing
// when none is pending. "invalid signer: %w".
core::Status ReleasePendingFreeDutyTx(const Keeper& k, chain::Context& ctx,
                                      std::string_view signer);
// The signer's pending count as it counts now (0 for an ended epoch).
core::Result<uint32_t> PendingFreeDutyTx(const Keeper& k, chain::Context& ctx,
                                         std::string_view signer);

}  // namespace zelk::storage::keeper
