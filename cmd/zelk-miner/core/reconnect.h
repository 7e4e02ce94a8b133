// The chain retry of the start-up: a step run again and again behind a jittered back-off that
// starts at the reconnect window's initial delay and doubles up to its maximum, as long as its
// error is one that a later attempt can cure.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "cmd/zelk-miner/core/context.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

using Duration = std::chrono::nanoseconds;

// The back-off bounds; the program's default is 5 s and 60 s.
struct ReconnectWindow {
  Duration initial = std::chrono::seconds(5);
  Duration max = std::chrono::seconds(60);

  // Errors: "reconnect initial must be positive, got %s", "reconnect max must be positive,
  // got %s", "reconnect max %s is below initial %s" (durations in Go's text form).
  core::Status Validate() const;
};

// Nothing after `d`; "context canceled" when the context ends first.
core::Status WaitOrDone(const Context& ctx, Duration d);

// d × (0.8 + 0.4 r) with r uniform in [0, 1) of 53 random bits, truncated to whole
// nanoseconds; a delay <= 0 unchanged.
Duration JitterDelay(Duration d);

// Whether a later attempt may succeed: an error that the transaction client counts as
// transient, its refusal while it cools down (kSubmitCoolingDown), or any error whose
// lower-cased text contains "sequence mismatch", "http 500" or "internal server error". Those
// texts come from outside (the chain's "account sequence mismatch", the gateway's status and
// error bodies) and are matched as they are worded there.
bool RecoverableChainError(const core::Error& err);

using WaitFn = std::function<core::Status(const Context&, Duration)>;

// The miner's hook for the chain connection coming back: the proving loop runs it, on a task
// of its own, on the first successful poll after a failed one.
using RestoreHook = std::function<void(const Context&)>;

// Runs `step` until it succeeds (nothing returned), fails with an error that is not
// recoverable (that error returned), or `wait` fails (its error returned). Before attempt
// a + 1 it logs "%s: chain unavailable: %v; retrying in %s (attempt %d)" with the label, the
// error, the jittered delay and a, and waits initial × 2^(a-1), capped at max, jittered.
core::Status RetryChain(const Context& ctx, std::string_view label, Duration initial,
                        Duration max, const std::function<core::Status()>& step,
                        const WaitFn& wait, const core::LogFn& log);

}  // namespace zelk::miner
