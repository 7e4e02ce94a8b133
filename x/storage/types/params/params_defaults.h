// The storage module's default parameter set: what the keeper uses while no set is stored and
// what a genesis state starts from.
#pragma once

#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

// A new parameter set holding every default: all ten amounts present (proof_reward a held
// zero, min_miner_stake 500 OST, base_fee_per_byte_per_day 63578000, fixed_fee_per_intent
// 50000, repair_reward 1 OST, the five other amounts their constants), service_fees the
// default fees, no gateways, no gateway key. Normalize leaves it unchanged and Validate
// accepts it.
Params DefaultParams();

}  // namespace zelk::storage
