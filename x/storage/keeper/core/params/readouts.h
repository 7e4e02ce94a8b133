// What the keeper offers callers outside the module of its parameters and fees.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage::keeper {

struct ProtocolParamsView {
  Amount proof_reward;
  Amount min_miner_stake;
  uint32_t epoch_challenges = 0;
  Amount storage_pool_remaining;  // the remaining storage emission pool
};

// The parameters' proof reward, minimum miner stake and challenges per epoch, and the
// adapter's storage pool remainder. Errors: the parameter read's, "storage economics adapter
// is unavailable", the adapter's.
core::Result<ProtocolParamsView> ProtocolParams(const Keeper& k, chain::Context& ctx);

// The storage fee and the service fee of an intent, as the adapter's Quote gives them.
// Errors: "storage economics adapter is unavailable", the adapter's.
core::Result<IntentQuote> QuoteStorageIntent(const Keeper& k, chain::Context& ctx,
                                             int64_t file_size, int64_t duration_seconds);

}  // namespace zelk::storage::keeper
