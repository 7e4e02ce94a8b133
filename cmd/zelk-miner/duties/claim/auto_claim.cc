#include "cmd/zelk-miner/duties/claim/auto_claim.h"

#include "cmd/zelk-miner/core/amount_text.h"
#include "cmd/zelk-miner/core/chain_clients.h"
#include "cmd/zelk-miner/duties/claim/auto_claim_rules.h"
#include "platform/core/duration_text.h"

namespace zelk::miner {

AutoClaim::AutoClaim(AutoClaimSources sources, ClaimSettings settings)
    : src_(std::move(sources)), settings_(std::move(settings)) {}

Duration AutoClaim::Interval() const {
  return settings_.interval > Duration(0) ? settings_.interval : std::chrono::minutes(5);
}

void AutoClaim::ProbeEarlierClaim(const Context& ctx) {
  if (!unmined_claim_ || src_.evm == nullptr) return;
  const std::string hash = std::move(*unmined_claim_);
  unmined_claim_.reset();
  auto receipt = src_.evm->Receipt(ctx, hash);
  if (receipt) {
    src_.log("auto-claim: earlier claim tx=" + hash + " mined with status " +
             std::to_string(receipt->status));
  } else if (receipt.error().Is(kEvmNotFound)) {
    src_.log("auto-claim: earlier claim tx=" + hash + " still has no receipt");
  } else {
    src_.log("WARNING: auto-claim: probe earlier claim tx=" + hash + ": " +
             receipt.error().Text());
  }
}

void AutoClaim::Once(const Context& ctx) {
  ProbeEarlierClaim(ctx);
  auto claimable = src_.claimable(ctx);
  if (!claimable) {
    src_.log("WARNING: auto-claim: read claimable: " + claimable.error().Text() +
             " (proving continues)");
    return;
  }
  auto cash = src_.liquid_balance(ctx);
  if (!cash) {
    src_.log("WARNING: auto-claim: read liquid balance: " + cash.error().Text() +
             " (proving continues)");
    return;
  }
  const uint64_t price = src_.tx ? src_.tx->GasPrice() : 0;
  const core::BigInt proof_fee = src_.tx ? ProofTxFeeWei(src_.tx->Gas(), price) : core::BigInt(0);
  const core::BigInt target = ClaimTargetWei(settings_.gas_buffer, proof_fee);
  src_.log("auto-claim: claimable=" + FormatOST(*claimable) + " cash=" + FormatOST(*cash) +
           " proof_tx_fee=" + FormatOST(proof_fee) + " target_cash=" + FormatOST(target) +
           " min_claim=" + FormatOST(settings_.min_claim));
  const ClaimDecision d = ShouldClaimNow(*claimable, *cash, settings_.min_claim, target);
  if (!d.claim) {
    src_.log("auto-claim: skip (" + d.reason + ")");
    return;
  }
  if (src_.tx == nullptr) {
    src_.log("WARNING: auto-claim: no tx client configured");
    return;
  }
  const core::BigInt fee = ClaimFeeWei(settings_.claim_gas, price);
  if (*cash < fee) {
    src_.log("WARNING: auto-claim: liquid balance " + FormatOST(*cash) +
             " cannot pay claim gas fee " + FormatOST(fee) + " (claimable " +
             FormatOST(*claimable) + "); waiting for a top-up");
    return;
  }
  if (src_.evm == nullptr) {
    src_.log("WARNING: auto-claim: claimable " + FormatOST(*claimable) +
             " but -evm-rpc is not configured; claimMiningRewards is native-only, set -evm-rpc "
             "to claim (proving continues)");
    return;
  }
  ClaimOutcome out = src_.evm->Claim(ctx, settings_.claim_gas, Interval());
  if (out.error) {
    src_.log("WARNING: auto-claim: claim failed: " + out.error->Text() + " (claimable=" +
             FormatOST(*claimable) + " cash=" + FormatOST(*cash) + " fee=" + FormatOST(fee) +
             "); proving continues");
    if (out.receipt_pending && !out.hash.empty()) {
      src_.log("auto-claim: gave up waiting for the receipt of tx=" + out.hash +
               "; probing it again next round");
      unmined_claim_ = out.hash;
    }
    return;
  }
  src_.log("auto-claim: claim submitted tx=" + out.hash + " claimable_was=" +
           FormatOST(*claimable) + " claim_gas=" + std::to_string(settings_.claim_gas));
}

void AutoClaim::Loop(const Context& ctx) {
  if (!settings_.enabled) {
    src_.log("auto-claim: disabled by -claim=false");
    return;
  }
  const Duration interval = Interval();
  src_.log("auto-claim: enabled interval=" + core::FormatDuration(interval) +
           " min_claim=" + FormatOST(settings_.min_claim) +
           " gas_buffer=" + std::to_string(settings_.gas_buffer) +
           " claim_gas=" + std::to_string(settings_.claim_gas));
  Once(ctx);
  while (!ctx.WaitFor(interval)) Once(ctx);
}

}  // namespace zelk::miner
