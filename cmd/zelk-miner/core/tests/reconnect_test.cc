/*
 * Tests the parts of the reconnect logic from the bottom up: the window's validation, the jitter
 * on a delay, the choice of errors worth a retry, and the wait that a cancelled context cuts
 * short. RetryChain joins them, and its tests pass in the operation, the wait and the log as
 * functions, so a back-off of minutes runs without sleeping.
 */
#include "cmd/zelk-miner/core/reconnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/tx_client.h"

namespace zelk::miner {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Equal bounds are valid, which gives a constant delay before jitter. The messages print durations
// in their shortest form, such as 1.5s for 1500 ms.
TEST(ReconnectTest, WindowValidate) {
  struct Case {
    Duration initial, max;
    std::string want;  // empty: valid
  } cases[] = {
      {seconds(5), seconds(60), ""},
      {seconds(5), seconds(5), ""},
      {seconds(0), seconds(60), "reconnect initial must be positive, got 0s"},
      {seconds(-2), seconds(60), "reconnect initial must be positive, got -2s"},
      {seconds(5), seconds(0), "reconnect max must be positive, got 0s"},
      {seconds(5), seconds(1), "reconnect max 1s is below initial 5s"},
      {milliseconds(1500), milliseconds(200), "reconnect max 200ms is below initial 1.5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto st = ReconnectWindow{c.initial, c.max}.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.want);
    }
  }
  // The default window has to pass its own check.
  EXPECT_TRUE(ReconnectWindow{}.Validate().has_value());
}

TEST(ReconnectTest, JitterStaysWithinTwentyPercent) {
  // Zero and negative delays come back unchanged, with no jitter applied.
  EXPECT_EQ(JitterDelay(Duration(0)), Duration(0));
  EXPECT_EQ(JitterDelay(Duration(-7)), Duration(-7));
  const Duration d = seconds(10);
  // Both start outside the 8 to 12 s range, so the first draw replaces them.
  Duration lo = d * 2, hi = Duration(0);
  for (int i = 0; i < 2000; ++i) {
    const Duration j = JitterDelay(d);
    ASSERT_GE(j, milliseconds(8000));
    ASSERT_LT(j, milliseconds(12000));
    lo = std::min(lo, j);
    hi = std::max(hi, j);
  }
  // Random, not constant: the draws spread over most of the range.
  EXPECT_LT(lo, milliseconds(8400));
  EXPECT_GT(hi, milliseconds(11600));
}

// The text alone does not decide for a rejected broadcast: code 5 stays lasting although its
// message says timeout, while code 32, the sequence mismatch, is worth another try. A rejection
// without a code is judged by its words, and an HTTP status by its number, 503 against 404.
TEST(ReconnectTest, RecoverableChainError) {
  struct Case {
    core::Error err;
    bool want;
  } cases[] = {
      {core::Error::New("read miner record: HTTP 503"), true},
      {core::Error::New("read miner record: HTTP 404"), false},
      {core::Error::New("dial tcp: connection refused"), true},
      {core::Error::New("unexpected EOF"), true},
      {core::Error::OfKind(kBroadcastRejected,
                           "broadcast rejected (tx=AB code=32): account sequence mismatch"),
       true},
      {core::Error::OfKind(kBroadcastRejected, "broadcast rejected (tx=AB code=11): out of gas"),
       false},
      {core::Error::OfKind(kBroadcastRejected, "broadcast rejected (tx=AB code=5): timeout"),
       false},
      {core::Error::OfKind(kBroadcastRejected, "broadcast rejected: Internal Server Error"), true},
      {core::Error::Wrap("submit", core::Error::OfKind(kSubmitCoolingDown,
                                                       "cooling down after a sequence mismatch: "
                                                       "3m50s left")),
       true},
      // The cool-down is the client's own refusal, known by its kind: the words alone, from
      // anywhere else, do not make an error recoverable.
      {core::Error::New("submit: Cooling Down after mismatches"), false},
      {core::Error::New("chain id not found in /status"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Text());
    EXPECT_EQ(RecoverableChainError(c.err), c.want);
  }
}

TEST(ReconnectTest, RetryChainBacksOffAndNumbersAttempts) {
  Context ctx;
  int calls = 0;
  std::vector<Duration> waits;
  std::vector<std::string> lines;
  auto st = RetryChain(
      ctx, "read chain id", seconds(5), seconds(60),
      [&]() -> core::Status {
        // Fails seven times and succeeds on the eighth call, so there are seven waits and seven
        // log lines.
        if (++calls <= 7) return core::Fail("GET x: HTTP 502: bad gateway");
        return {};
      },
      [&](const Context&, Duration d) -> core::Status {
        // Records the delay and returns at once, in place of a real wait.
        waits.push_back(d);
        return {};
      },
      [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(calls, 8);
  // The delay doubles from 5 s until 80 would pass the maximum and becomes 60.
  const int base[] = {5, 10, 20, 40, 60, 60, 60};
  ASSERT_EQ(waits.size(), 7u);
  ASSERT_EQ(lines.size(), 7u);
  for (size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    const Duration b = milliseconds(1000 * base[i]);
    // The band lies around the capped delay, so a base of 60 s allows waits from 48 s up to just
    // under 72 s, beyond the window's maximum.
    EXPECT_GE(waits[i], b * 8 / 10);
    EXPECT_LT(waits[i], b * 12 / 10);
    const std::string prefix = "read chain id: chain unavailable: GET x: HTTP 502: bad gateway; "
                               "retrying in ";
    // The delay printed between prefix and suffix is random, so only the two ends of the line are
    // compared.
    EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(" (attempt " + std::to_string(i + 1) + ")")) << lines[i];
  }
}

TEST(ReconnectTest, RetryChainStopsOnLastingErrorAndOnWaitError) {
  Context ctx;
  int calls = 0;
  // The wait given here succeeds at once, so an error wrongly taken as recoverable would be tried
  // again and raise the call count above one.
  auto lasting = RetryChain(
      ctx, "x", seconds(1), seconds(2),
      [&]() -> core::Status {
        ++calls;
        return core::Fail("chain id not found in /status");
      },
      [](const Context&, Duration) -> core::Status { return {}; }, [](std::string_view) {});
  ASSERT_FALSE(lasting.has_value());
  EXPECT_EQ(lasting.error().Text(), "chain id not found in /status");
  EXPECT_EQ(calls, 1);

  // HTTP 503 is recoverable, so only the cancelled context can end this loop, and the caller gets
  // the cancellation instead of the 503.
  ctx.Cancel();
  auto canceled = RetryChain(
      ctx, "x", seconds(1), seconds(2),
      []() -> core::Status { return core::Fail("HTTP 503"); }, WaitOrDone, [](std::string_view) {});
  ASSERT_FALSE(canceled.has_value());
  EXPECT_TRUE(canceled.error().Is(http::kCanceled));
  EXPECT_EQ(canceled.error().Text(), "context canceled");
}

TEST(ReconnectTest, WaitOrDone) {
  Context ctx;
  EXPECT_TRUE(WaitOrDone(ctx, milliseconds(1)).has_value());
  ctx.Cancel();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitOrDone(ctx, seconds(30)).has_value());
  // Five seconds leaves room for a slow machine yet stays far below the 30 s asked for, so passing
  // means the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
}

}  // namespace
}  // namespace zelk::miner
