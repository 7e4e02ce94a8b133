// The per-block emission release, run once per block at the end of the block after the
// genesis tokenomics have been applied.
//
// Order within a block: the foundation and retrieval recipients are paid their pools' per-block
// amounts; the validator pool's amount leaves PermanentFundInjectionBps to the permanent fund,
// ValidatorProducerShareBps of the rest to the block proposer and the remainder to
// "fee_collector"; the storage pool's amount leaves the injection to the permanent fund and the
// rest to the epoch mining budget of the reservation epoch. Each payment is announced as
// "ostrel.storage_release" (pool, recipient, amount_wei). A beneficiary that cannot be paid
// is logged ("tokenomics: beneficiary payout stopped") and keeps its pool; a proposer share
// that cannot be paid goes to the fee collector; a refused budget reservation is logged
// ("tokenomics: reserve epoch budget") and the share stays in the storage pool. Every other
// failure is returned, and nothing has moved before the reads of the preflight pass.
#pragma once

#include <string>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

core::Status ReleasePerBlock(const Keeper& k, chain::Context& ctx);
// The proposer's account in bech32, or empty when it cannot be resolved.
std::string blockProposerAccount(const Keeper& k, chain::Context& ctx);
// amount × bps ÷ 10000 for a positive amount and bps, else 0.
core::BigInt permanentFundInjection(const core::BigInt& amount, uint32_t bps);
// Pays one beneficiary row; gives what it paid. Errors: "%s beneficiary is not configured",
// "%s beneficiary: %w".
core::Result<core::BigInt> payPerBlockBeneficiary(const Keeper& k, chain::Context& ctx,
                                                  std::string_view name,
                                                  core::ByteView address_key,
                                                  const core::BigInt& amount);

}  // namespace zelk::storage::keeper
