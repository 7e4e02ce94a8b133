// Whether a maintenance transaction (a repair claim, a repair completion, a delete completion)
// is one a legitimate miner would send now, so that the chain application may let it through
// without a fee. The answers only read state and never fail: every problem, a read error
// included, answers no. A yes does not promise that the message succeeds.
#pragma once

#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

bool RepairClaimExemptPrecheck(const Keeper& k, chain::Context& ctx, const core::Bytes& task_id,
                               std::string_view signer);
bool RepairCompleteExemptPrecheck(const Keeper& k, chain::Context& ctx,
                                  const core::Bytes& task_id, std::string_view signer);
bool DeleteCompleteExemptPrecheck(const Keeper& k, chain::Context& ctx,
                                  const core::Bytes& task_id, std::string_view signer);

}  // namespace zelk::storage::keeper
