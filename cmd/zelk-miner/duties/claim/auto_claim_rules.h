// The auto-claim's arithmetic and decision: what one proof transaction costs, the cash the
// miner keeps as a buffer of such transactions, what the claim itself costs, and whether to
// claim now.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bigint.h"

namespace zelk::miner {

// gas × price: the cost of one proof transaction at the default gas limit (0 when either is 0).
core::BigInt ProofTxFeeWei(uint64_t gas, uint64_t gas_price);
// proof fee × gas_buffer when both are positive, else 0.
core::BigInt ClaimTargetWei(uint64_t gas_buffer, const core::BigInt& proof_fee);
// claim gas × price, 0 when either is 0.
core::BigInt ClaimFeeWei(uint64_t claim_gas, uint64_t gas_price);

struct ClaimDecision {
  bool claim = false;
  std::string reason;
};

// In this order: claimable below the minimum: no ("claimable %s below -claim-min %s"); no
// target, or cash below it: yes ("cash below buffer and claimable above minimum"); otherwise no
// ("cash %s at/above buffer %s"). Amounts written as tokens.
ClaimDecision ShouldClaimNow(const core::BigInt& claimable, const core::BigInt& cash,
                             const core::BigInt& min_claim, const core::BigInt& target);

}  // namespace zelk::miner
