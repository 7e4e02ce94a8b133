/*
 * Works out fees and the claim decision without any state or I/O. Amounts are wei in BigInt, and
 * factors are widened before multiplying, so a product above 64 bits does not overflow.
 */
#include "cmd/zelk-miner/duties/claim/auto_claim_rules.h"

#include "cmd/zelk-miner/text/amount_text.h"

namespace zelk::miner {

core::BigInt ProofTxFeeWei(uint64_t gas, uint64_t gas_price) {
  return core::BigInt(gas) * core::BigInt(gas_price);
}

core::BigInt ClaimTargetWei(uint64_t gas_buffer, const core::BigInt& proof_fee) {
  // A result of 0 means no buffer, which ShouldClaimNow takes as leave to claim whatever the cash.
  if (proof_fee <= 0 || gas_buffer == 0) return 0;
  return proof_fee * core::BigInt(gas_buffer);
}

core::BigInt ClaimFeeWei(uint64_t claim_gas, uint64_t gas_price) {
  return core::BigInt(claim_gas) * core::BigInt(gas_price);
}

ClaimDecision ShouldClaimNow(const core::BigInt& claimable, const core::BigInt& cash,
                             const core::BigInt& min_claim, const core::BigInt& target) {
  if (claimable < min_claim) {
    return {false, "claimable " + FormatOST(claimable) + " below -claim-min " + FormatOST(min_claim)};
  }
  // Cash exactly at the target does not claim, whereas claimable exactly at the minimum passes the
  // check above.
  if (target <= 0 || cash < target) return {true, "cash below buffer and claimable above minimum"};
  return {false, "cash " + FormatOST(cash) + " at/above buffer " + FormatOST(target)};
}

}  // namespace zelk::miner
