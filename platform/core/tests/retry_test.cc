/*
 * Checks the delay arithmetic of a backoff and the retry loop built on it. Most loop tests give
 * the Retrier an environment whose sleep moves the very clock that its now reads, so waits and
 * elapsed time agree exactly and no real time passes. Run repeats a callable until it succeeds,
 * meets an error not to be retried, or hits a limit; the tests then tell these endings apart by
 * the returned error, Failed() and End(). The last test calls Next by hand, once per failure.
 */
#include "platform/core/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Growth = Backoff::Growth;

// Leaving out the cap passes the largest nanoseconds value, so the delay is then bounded only by
// what the type can hold.
Backoff Doubling(nanoseconds initial, nanoseconds cap = nanoseconds::max()) {
  return {.initial = initial, .growth = Growth::kDoubling, .cap = cap};
}
Backoff Linear(nanoseconds initial, nanoseconds cap = nanoseconds::max()) {
  return {.initial = initial, .growth = Growth::kLinear, .cap = cap};
}

TEST(RetryTest, BackoffDelays) {
  struct Case {
    const char* name;
    Backoff backoff;
    std::vector<nanoseconds> want;  // after the 1st, 2nd, ... failure
  } cases[] = {
      {"doubling to a cap", Doubling(seconds(5), seconds(60)),
       {seconds(5), seconds(10), seconds(20), seconds(40), seconds(60), seconds(60)}},
      {"doubling past a cap that is no power of two", Doubling(seconds(1), seconds(30)),
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30), seconds(30)}},
      {"linear", Linear(milliseconds(150)), {milliseconds(150), milliseconds(300)}},
      {"linear to a cap", Linear(milliseconds(250), seconds(2)),
       {milliseconds(250), milliseconds(500), milliseconds(750), seconds(1), milliseconds(1250),
        milliseconds(1500), milliseconds(1750), seconds(2), seconds(2)}},
      {"initial above the cap", Doubling(seconds(9), seconds(4)),
       {seconds(4), seconds(4)}},
      {"zero initial", Doubling(nanoseconds(0), seconds(4)),
       {nanoseconds(0), nanoseconds(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.want.size(); ++i) {
      // want[0] belongs to the first failure, hence the + 1: for "linear to a cap", i = 3 asks for
      // Delay(4) = 4 * 250 ms = 1 s. Comparing counts makes a mismatch print as plain numbers.
      EXPECT_EQ(c.backoff.Delay(static_cast<int64_t>(i) + 1).count(), c.want[i].count()) << i;
    }
  }
  // No overflow however many attempts failed, with or without a cap.
  EXPECT_EQ(Doubling(seconds(1), seconds(60)).Delay(1'000'000), seconds(60));
  // With 64-bit nanoseconds the limit is about 9.2e9 s, and doubling from 1 s passes it at the
  // 35th delay (2^34 s). The result must stay at the maximum; a wrapped value could be negative
  // and end the waiting.
  EXPECT_EQ(Doubling(seconds(1)).Delay(1'000'000), nanoseconds::max());
  EXPECT_EQ(Linear(seconds(1)).Delay(INT64_MAX), nanoseconds::max());
}

// A clock that only the waits move.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<nanoseconds> waits;
  // The closures hold this pointer, so the FakeTime must stay in place and outlive each RetryEnv
  // made from it, copies included.
  RetryEnv Env() {
    RetryEnv env;
    env.sleep = [this](nanoseconds d) -> Status {
      waits.push_back(d);
      now += d;
      return {};
    };
    env.now = [this] { return now; };
    return env;
  }
};

TEST(RetryTest, RunRetriesUntilSuccessAndNumbersThePauses) {
  FakeTime time;
  std::vector<RetryPause> pauses;
  Retrier retry({.backoff = Doubling(seconds(1), seconds(4))}, time.Env(),
                [&](const Error&, const RetryPause& p) { pauses.push_back(p); });
  int calls = 0;
  Result<int> got = retry.Run([&]() -> Result<int> {
    // Calls 1 to 4 fail and the 5th succeeds, which gives four failures and therefore four pauses.
    if (++calls < 5) return Fail("busy");
    return 42;
  });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 42);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(retry.Failed(), 4);
  // Success is not a limit reached, so End() keeps kNone even after failures.
  EXPECT_EQ(retry.End(), RetryEnd::kNone);
  // The fourth delay would double to 8 s and is held at the 4 s cap.
  const std::vector<nanoseconds> want = {seconds(1), seconds(2), seconds(4), seconds(4)};
  EXPECT_EQ(time.waits, want);
  ASSERT_EQ(pauses.size(), 4u);
  for (size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_EQ(pauses[i].failed, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(pauses[i].delay, want[i]);
    // No jitter is set in this environment, so the jittered delay equals the plain one.
    EXPECT_EQ(pauses[i].jittered, want[i]);
  }
}

TEST(RetryTest, AttemptsAreCountedWithTheFirst) {
  FakeTime time;
  // Three attempts leave only two gaps between them, so the expected waits stop at 300 ms and the
  // 450 ms step is not reached.
  Retrier retry({.backoff = Linear(milliseconds(150)), .max_attempts = 3}, time.Env());
  int calls = 0;
  Status st = retry.Run([&]() -> Status { return Fail("try " + std::to_string(++calls)); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "try 3");  // the last attempt's error, unchanged
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(retry.End(), RetryEnd::kAttempts);
  EXPECT_EQ(time.waits, (std::vector<nanoseconds>{milliseconds(150), milliseconds(300)}));
}

TEST(RetryTest, GivesUpAtOnceOnAnErrorNotRetried) {
  FakeTime time;
  Retrier retry({.backoff = Doubling(seconds(1))}, time.Env());
  int calls = 0;
  // The second callable decides whether an error is worth another attempt. Calls 1 and 2 return
  // the 503 and are retried; call 3 returns the 404, which comes back as it is, without a wait.
  Status st = retry.Run(
      [&]() -> Status { return ++calls < 3 ? Fail("HTTP 503") : Fail("HTTP 404"); },
      [](const Error& e) { return e.Text() == "HTTP 503"; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "HTTP 404");
  EXPECT_EQ(calls, 3);
  // A refusal by the predicate also leaves kNone, so End() alone does not tell it from success;
  // the returned status does.
  EXPECT_EQ(retry.End(), RetryEnd::kNone);
  EXPECT_EQ(time.waits, (std::vector<nanoseconds>{seconds(1), seconds(2)}));
}

TEST(RetryTest, CancellationDuringAWaitEndsTheLoopWithItsError) {
  RetryEnv env;
  int sleeps = 0;
  env.sleep = [&](nanoseconds) -> Status {
    // Call 1 fails, the first sleep passes, call 2 fails, and the second sleep fails. There is no
    // third call, and the sleep's error replaces "down" in the result.
    if (++sleeps == 2) return Fail("context canceled");
    return {};
  };
  Retrier retry({.backoff = Doubling(seconds(1))}, env);
  int calls = 0;
  Status st = retry.Run([&]() -> Status {
    ++calls;
    return Fail("down");
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "context canceled");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(retry.End(), RetryEnd::kWait);
}

TEST(RetryTest, BudgetRefusesAWaitThatWouldEndPastIt) {
  FakeTime time;
  time.now += seconds(100);  // the budget counts from the construction, not from zero
  RetryEnv env = time.Env();
  std::vector<nanoseconds> jittered_from;
  env.jitter = [&](nanoseconds d) {
    jittered_from.push_back(d);
    // Stretches each delay by half, so 2, 4 and 8 s become 3, 6 and 12 s. The budget has to be
    // held against these values, since they are what is really waited.
    return d * 3 / 2;
  };
  std::vector<RetryPause> pauses;
  Retrier retry(
      {.backoff = Doubling(seconds(2), seconds(16)), .max_attempts = 10, .budget = seconds(10)},
      env,
      [&](const Error&, const RetryPause& p) { pauses.push_back(p); });
  int calls = 0;
  Status st = retry.Run([&]() -> Status { return Fail("attempt " + std::to_string(++calls)); });
  ASSERT_FALSE(st.has_value());
  // Waits of 3 s and 6 s fit the 10 s; the third, 12 s, would end at 21 s.
  EXPECT_EQ(st.error().Text(), "attempt 3");
  EXPECT_EQ(retry.End(), RetryEnd::kBudget);
  EXPECT_EQ(retry.Failed(), 3);
  EXPECT_EQ(time.waits, (std::vector<nanoseconds>{seconds(3), seconds(6)}));
  // The third delay was jittered before the budget refused it, and each input is the plain doubled
  // delay: jitter does not feed into the next step.
  EXPECT_EQ(jittered_from, (std::vector<nanoseconds>{seconds(2), seconds(4), seconds(8)}));
  // The refused wait is not reported, so there are two pauses for three failures.
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses[1].delay, seconds(4));
  EXPECT_EQ(pauses[1].jittered, seconds(6));
}

TEST(RetryTest, NextWithoutRun) {
  // The attempts run out before any delay is taken: the last failure neither jitters nor waits.
  FakeTime time;
  RetryEnv env = time.Env();
  int jitters = 0;
  env.jitter = [&](nanoseconds d) {
    ++jitters;
    return d;
  };
  Retrier retry({.backoff = Doubling(seconds(1)), .max_attempts = 2}, env);
  // A value from Next means that the wait is over and another attempt may start; an error is the
  // one to hand back to the caller.
  EXPECT_TRUE(retry.Next(Error::New("a")).has_value());
  Status last = retry.Next(Error::New("b"));
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().Text(), "b");
  EXPECT_EQ(retry.End(), RetryEnd::kAttempts);
  EXPECT_EQ(jitters, 1);
  EXPECT_EQ(time.waits.size(), 1u);
}

}  // namespace
}  // namespace zelk::core
