/*
 * Supplies the retry of chain steps: RetryChain hands the step to core::Retrier, with JitterDelay
 * spreading the waits, the caller's `wait` doing the sleeping and RecoverableChainError deciding
 * whether another attempt is worthwhile.
 */
#include "cmd/zelk-miner/core/reconnect.h"

#include <random>
#include <string>

#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/text/lower_text.h"
#include "platform/core/duration_text.h"
#include "platform/core/retry.h"

namespace zelk::miner {

core::Status ReconnectWindow::Validate() const {
  using core::FormatDuration;
  if (initial <= Duration::zero()) {
    return core::Fail("reconnect initial must be positive, got " + FormatDuration(initial));
  }
  if (max <= Duration::zero()) {
    return core::Fail("reconnect max must be positive, got " + FormatDuration(max));
  }
  // Equal bounds pass and give a constant delay before jitter.
  if (max < initial) {
    return core::Fail("reconnect max " + FormatDuration(max) + " is below initial " +
                      FormatDuration(initial));
  }
  return {};
}

core::Status WaitOrDone(const Context& ctx, Duration d) {
  if (ctx.WaitFor(d)) return core::Fail(Context::CanceledError());
  return {};
}

Duration JitterDelay(Duration d) {
  if (d <= Duration::zero()) return d;
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so r stays below 1. For a 5 s
  // delay, r = 0 gives 4 s and r = 0.5 gives 5 s.
  const double r = static_cast<double>(gen() >> 11) * 0x1p-53;
  return Duration(static_cast<int64_t>(static_cast<double>(d.count()) * (0.8 + 0.4 * r)));
}

bool RecoverableChainError(const core::Error& err) {
  if (IsTransientTxError(err) || err.Is(kSubmitCoolingDown)) return true;
  // The text is lower-cased first, so these patterns must stay in lower case to match.
  return ContainsAny(LowerAscii(err.Text()),
                     {"sequence mismatch", "http 500", "internal server error"});
}

core::Status RetryChain(const Context& ctx, std::string_view label, Duration initial,
                        Duration max, const std::function<core::Status()>& step,
                        const WaitFn& wait, const core::LogFn& log) {
  // With 5 s and 60 s the waits before jitter run 5, 10, 20, 40, 60, 60; jitter comes after the
  // cap, so the last ones fall between 48 s and 72 s.
  core::Retrier retry(
      {.backoff = {.initial = initial, .growth = core::Backoff::Growth::kDoubling, .cap = max}},
      {.sleep = [&](Duration d) { return wait(ctx, d); }, .jitter = JitterDelay},
      [&](const core::Error& failure, const core::RetryPause& p) {
        log(std::string(label) + ": chain unavailable: " + failure.Text() +
            "; retrying in " + core::FormatDuration(p.jittered) + " (attempt " +
            std::to_string(p.failed) + ")");
      });
  return retry.Run(step, RecoverableChainError);
}

}  // namespace zelk::miner
