/*
 * Runs the claim pass: probe an earlier claim, read claimable and cash, price the transactions,
 * decide, then claim through the EVM client. The probe comes first because no new claim may go out
 * while the fate of an earlier one is unknown. The result of Once steers the loop's back-off: a
 * failed probe, read or claim gives false and lengthens the wait, while a skip, a missing client
 * or too little cash for the fee gives true and keeps the normal pace.
 */
#include "cmd/zelk-miner/duties/claim/auto_claim.h"

#include "cmd/zelk-miner/core/chain_clients.h"
#include "cmd/zelk-miner/duties/claim/auto_claim_rules.h"
#include "cmd/zelk-miner/text/amount_text.h"
#include "platform/core/duration_text.h"

namespace zelk::miner {

AutoClaim::AutoClaim(AutoClaimSources sources, ClaimSettings settings)
    : src_(std::move(sources)), settings_(std::move(settings)) {}

Duration AutoClaim::Interval() const {
  // The same value paces the loop and limits how long a claim waits for its receipt, so the
  // fallback covers both.
  return settings_.interval > Duration(0) ? settings_.interval : std::chrono::minutes(5);
}

bool AutoClaim::ProbeEarlierClaim(const Context& ctx) {
  // Without an EVM client there is no claim to probe, but the pass goes on so that it can still
  // report the balances.
  if (src_.evm == nullptr) return true;
  const OpenClaimProbe probe = src_.evm->ProbeOpenClaim(ctx);
  switch (probe.state) {
    case OpenClaimState::kNone:
      return true;
    case OpenClaimState::kMined:
      // The way is clear whatever the receipt's status, so a reverted claim does not block a new
      // one. This state must come with a receipt, which is read without a check.
      src_.log("auto-claim: earlier claim tx=" + probe.hash + " mined with status " +
               std::to_string(probe.receipt->status));
      return true;
    case OpenClaimState::kPending:
      src_.log("auto-claim: earlier claim tx=" + probe.hash +
               " still pending; a claim now replaces it (same nonce, higher fee)");
      return true;
    case OpenClaimState::kGone:
      src_.log("auto-claim: earlier claim tx=" + probe.hash +
               " is unknown to the node; its nonce is free again");
      return true;
    case OpenClaimState::kUnknown:
      // Leaves the switch for the failing path below, which needs `probe.error` to be set.
      break;
  }
  src_.log("WARNING: auto-claim: probe earlier claim tx=" + probe.hash + ": " +
           probe.error->Text() + " (no new claim until it is resolved)");
  return false;
}

bool AutoClaim::Once(const Context& ctx) {
  if (!ProbeEarlierClaim(ctx)) return false;
  auto claimable = src_.claimable(ctx);
  if (!claimable) {
    src_.log("WARNING: auto-claim: read claimable: " + claimable.error().Text() +
             " (proving continues)");
    return false;
  }
  auto cash = src_.liquid_balance(ctx);
  if (!cash) {
    src_.log("WARNING: auto-claim: read liquid balance: " + cash.error().Text() +
             " (proving continues)");
    return false;
  }
  // Without a transaction client the price and the proof fee are 0, so the target is 0 too and
  // ShouldClaimNow agrees once the minimum is met; the null check after the decision then ends the
  // pass.
  const uint64_t price = src_.tx ? src_.tx->GasPrice() : 0;
  const core::BigInt proof_fee = src_.tx ? ProofTxFeeWei(src_.tx->Gas(), price) : core::BigInt(0);
  const core::BigInt target = ClaimTargetWei(settings_.gas_buffer, proof_fee);
  src_.log("auto-claim: claimable=" + FormatOST(*claimable) + " cash=" + FormatOST(*cash) +
           " proof_tx_fee=" + FormatOST(proof_fee) + " target_cash=" + FormatOST(target) +
           " min_claim=" + FormatOST(settings_.min_claim));
  const ClaimDecision d = ShouldClaimNow(*claimable, *cash, settings_.min_claim, target);
  if (!d.claim) {
    src_.log("auto-claim: skip (" + d.reason + ")");
    return true;
  }
  if (src_.tx == nullptr) {
    src_.log("WARNING: auto-claim: no tx client configured");
    return true;
  }
  const core::BigInt fee = ClaimFeeWei(settings_.claim_gas, price);
  // Checked before the EVM client, so a miner short of cash is told to top up even when -evm-rpc
  // is not set. At 500,000 gas and a price of 47,619,047,620 wei the fee is 0.02380952381 OST.
  if (*cash < fee) {
    src_.log("WARNING: auto-claim: liquid balance " + FormatOST(*cash) +
             " cannot pay claim gas fee " + FormatOST(fee) + " (claimable " +
             FormatOST(*claimable) + "); waiting for a top-up");
    return true;
  }
  if (src_.evm == nullptr) {
    src_.log("WARNING: auto-claim: claimable " + FormatOST(*claimable) +
             " but -evm-rpc is not configured; claimMiningRewards is native-only, set -evm-rpc "
             "to claim (proving continues)");
    return true;
  }
  // Waiting at most one interval for the receipt keeps a claim that is slow to be mined from
  // holding up the loop indefinitely.
  ClaimOutcome out = src_.evm->Claim(ctx, settings_.claim_gas, Interval());
  if (out.error) {
    src_.log("WARNING: auto-claim: claim failed: " + out.error->Text() + " (claimable=" +
             FormatOST(*claimable) + " cash=" + FormatOST(*cash) + " fee=" + FormatOST(fee) +
             "); proving continues");
    // The hash is logged only when the transaction may still be mined; the probe at the start of
    // the next pass follows it up.
    if (out.receipt_pending && !out.hash.empty()) {
      src_.log("auto-claim: gave up waiting for the receipt of tx=" + out.hash +
               "; probing it again next round");
    }
    return false;
  }
  if (!out.replaced.empty()) {
    src_.log("auto-claim: claim tx=" + out.hash + " replaced the pending tx=" + out.replaced);
  }
  src_.log("auto-claim: claim submitted tx=" + out.hash + " claimable_was=" +
           FormatOST(*claimable) + " claim_gas=" + std::to_string(settings_.claim_gas));
  return true;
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
  const WaitFn wait = src_.wait ? src_.wait : WaitOrDone;
  // The upper limit is four intervals: with the default of 5 minutes, 20 minutes.
  FailureBackOff<> passes(interval, 4 * interval, src_.jitter ? src_.jitter : JitterDelay);
  const auto pass = [&] {
    if (Once(ctx)) {
      passes.Succeeded();
    } else {
      passes.Failed(std::chrono::steady_clock::now());
    }
  };
  // Runs before the first wait, so one pass is made even if the context has already ended.
  pass();
  while (wait(ctx, passes.Pause(interval))) pass();
}

}  // namespace zelk::miner
