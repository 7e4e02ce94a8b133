#include "cmd/zelk-miner/core/reconnect.h"

#include <random>
#include <string>

#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/text/lower_text.h"
#include "platform/core/duration_text.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {

core::Status ReconnectWindow::Validate() const {
  using core::FormatDuration;
  if (initial <= Duration::zero()) {
    return core::Fail("reconnect initial must be positive, got " + FormatDuration(initial));
  }
  if (max <= Duration::zero()) {
    return core::Fail("reconnect max must be positive, got " + FormatDuration(max));
  }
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
  thread_local std::mt19937_64 gen{std::random_device{}()};
  const double r = static_cast<double>(gen() >> 11) * 0x1p-53;
  return Duration(static_cast<int64_t>(static_cast<double>(d.count()) * (0.8 + 0.4 * r)));
}

bool RecoverableChainError(const core::Error& err) {
  if (IsTransientTxError(err) || err.Is(kSubmitCoolingDown)) return true;
  return ContainsAny(LowerAscii(err.Text()),
                     {"sequence mismatch", "http 500", "internal server error"});
}

core::Status RetryChain(const Context& ctx, std::string_view label, Duration initial,
                        Duration max, const std::function<core::Status()>& step,
                        const WaitFn& wait, const core::LogFn& log) {
  for (int64_t attempt = 1;; ++attempt) {
    core::Status st = step();
    if (st) return {};
    if (!RecoverableChainError(st.error())) return st;
    Duration d = initial;
    for (int64_t i = 1; i < attempt && d < max; ++i) d *= 2;
    if (d > max) d = max;
    const Duration jittered = JitterDelay(d);
    log(std::string(label) + ": chain unavailable: " + st.error().Text() + "; retrying in " +
        core::FormatDuration(jittered) + " (attempt " + std::to_string(attempt) + ")");
    RETURN_IF_ERROR(wait(ctx, jittered));
  }
}

}  // namespace zelk::miner
