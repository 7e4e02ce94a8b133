// The auto-claim: every interval it reads the claimable rewards and the liquid balance, and
// claims through the EVM client when enough has vested and the balance has fallen below a
// buffer worth `gas_buffer` proof transactions. No failure stops the loop: each is one log line
// and a later pass reads afresh; while passes fail (a read, the probe or the claim), the wait
// before the next doubles from the interval up to four intervals (failure_backoff.h).
//
// A claim whose receipt did not arrive within the interval is given up for that pass but stays
// open: every later pass first probes it by its hashes and logs what became of it. A claim
// still held by the node is replaced, when the pass decides to claim, by one with its nonce and
// higher fees; a probe that fails ends the pass. So no second claim is ever sent beside one
// that may still be mined.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/duties.h"
#include "cmd/zelk-miner/core/failure_backoff.h"
#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/evm/evm_tx_client.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

class EvmClaimClient;

// What a pass reads and uses; tests give fakes.
struct AutoClaimSources {
  std::function<core::Result<core::BigInt>(const Context&)> claimable;
  std::function<core::Result<core::BigInt>(const Context&)> liquid_balance;
  const TxClient* tx = nullptr;   // none: the pass reports but cannot price a claim
  EvmClaimClient* evm = nullptr;  // none: without -evm-rpc
  core::LogFn log;
  // The loop's waits between passes (unset: WaitOrDone) and the scaling of its back-off's
  // (unset: JitterDelay).
  WaitFn wait;
  JitterFn jitter;
};

class AutoClaim {
 public:
  AutoClaim(AutoClaimSources sources, ClaimSettings settings);

  // One pass; everything is logged. False when a read, the probe or the claim failed.
  bool Once(const Context& ctx);
  // The loop: "auto-claim: disabled by -claim=false" when off; otherwise the enabled line, a
  // pass at once and one at every interval (5 min when 0 or less), or later after failed
  // passes, until the context ends.
  void Loop(const Context& ctx);

  // The interval in use.
  Duration Interval() const;

 private:
  // The probe of a claim left open; true when the pass may go on.
  bool ProbeEarlierClaim(const Context& ctx);

  AutoClaimSources src_;
  ClaimSettings settings_;
};

}  // namespace zelk::miner
