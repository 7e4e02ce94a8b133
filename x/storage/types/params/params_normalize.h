// Completion of a parameter set in which fields were left unset. Every reader of a stored or
// submitted set goes through it; it gives each field with a fallback its default and leaves
// the fields without one alone (there zero is a value of its own).
#pragma once

#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

// Completes `p` in place:
// - a zero numeric field with a fallback gets its default; an absent amount gets its default,
//   while a held zero amount is kept (recovery_fee_advance_wei alone also refills a held zero);
// - the task windows repair_claim_window_seconds, delete_task_window_seconds and
//   terminal_task_retention_seconds: zero gives the default, negative gives 0;
//   expired_retention_seconds and permanent_subsidy_window_seconds: negative gives 0;
// - require_proof_for_rewards becomes true;
// - the three quality weights are refilled only when all three are 0, the two quality
//   multipliers only when both are 0;
// - service_fees: when every fee is absent or zero the whole record becomes the default fees;
//   otherwise each absent fee becomes a held zero and no present fee is changed.
// Afterwards no amount of `p` is absent. Needs exclusive use of `p`.
void Normalize(Params& p);

// The four drain refills alone: miner_drain_fee_per_gib and miner_drain_min_task_fee when
// absent, miner_drain_tasks_per_round and miner_drain_tasks_in_flight when 0. True when at
// least one of them was refilled.
bool ApplyMinerDrainDefaults(Params& p);

}  // namespace zelk::storage
