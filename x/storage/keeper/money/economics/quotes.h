// The read-only prices and policies of the economics: what a new intent and a renewal cost,
// the lifecycle, collection and miner fees, the finalisation policy, the permanent subsidy
// window and the cap on delegated envelope expiry. Each reads the parameters through
// GetParams and gives its error unchanged; none writes or emits anything.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"

namespace zelk::storage::keeper {

// The longest renewal: 100 years of 365 days.
inline constexpr int64_t kMaxRenewalSeconds = 3'153'600'000;
// The prepaid span of a permanent deal: 30 years of 365 days.
inline constexpr int64_t kPermanentWindowSeconds = 946'080'000;

// storage fee = RequiredFee(size, duration); service fee = CreateIntentFee(size) + the
// batch-commit fee + the finalize fee.
core::Result<IntentQuote> Quote(const Keeper& k, chain::Context& ctx, int64_t file_size,
                                int64_t duration_seconds);
// (RequiredFee(size, duration), the renew fee); a duration outside 1 .. 3,153,600,000 is 1101
// "invalid renewal duration".
core::Result<RenewalQuote> RenewQuote(const Keeper& k, chain::Context& ctx, int64_t file_size,
                                     int64_t duration_seconds);
core::Result<LifecycleFees> LifecycleServiceFees(const Keeper& k, chain::Context& ctx);
// The collection create and append fees; unset counts as zero.
core::Result<CollectionFees> CollectionServiceFees(const Keeper& k, chain::Context& ctx);
// "storage epoch interval is not positive" for an epoch interval of 0 or less.
core::Result<FinalizePolicyTerms> FinalizePolicy(const Keeper& k, chain::Context& ctx);
// 1101 "permanent subsidy window is negative"; 0 means subsidies are off.
core::Result<int64_t> SubsidyWindow(const Keeper& k, chain::Context& ctx);
// 1101 "delegated envelope max expiry is negative"; 0 means no cap.
core::Result<int64_t> DelegatedEnvelopeMaxExpiry(const Keeper& k, chain::Context& ctx);
// The minimum stake as stored (absent when unset); an unset miner fee as zero.
core::Result<MinerPolicyTerms> MinerPolicy(const Keeper& k, chain::Context& ctx);

// A parameter amount, absent as zero.
core::BigInt ParamAmount(const proto::BigIntField& f);

}  // namespace zelk::storage::keeper
