// The gateway's record of its circuit reads: medians and worsts over all reads and for the
// holder read most, a bounded sample that keeps the run's median, and the closing line's text.
#include "testing/fakenet/node/circuit_read_times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zelk::fakenet {
namespace {

using std::chrono::milliseconds;

TEST(CircuitReadTimesTest, MediansAndWorstsOfAllReadsAndOfTheHolderReadMost) {
  struct Read {
    const char* holder;
    size_t bytes;
    int ms;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    CircuitReadTimes::Spread all;
    const char* busiest;
    CircuitReadTimes::Spread of_busiest;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, "", {}},
      {"one read", {{"a", 2'000'000, 1000}}, {1, 2'000'000, {1.0, 2.0}, {1.0, 2.0}}, "a",
       {1, 2'000'000, {1.0, 2.0}, {1.0, 2.0}}},
      // An odd count: the middle one. The longest read need not be the slowest in rate.
      {"three reads, two holders",
       {{"a", 1'000'000, 500}, {"b", 4'000'000, 4000}, {"b", 1'000'000, 2000}},
       {3, 6'000'000, {2.0, 1.0}, {4.0, 0.5}}, "b", {2, 5'000'000, {3.0, 0.75}, {4.0, 0.5}}},
      // A read too small for its rate to count is not the slowest.
      {"a tiny read", {{"a", 2'000'000, 1000}, {"a", 1000, 500}}, {2, 2'001'000, {0.75, 1.001}, {1.0, 2.0}},
       "a", {2, 2'001'000, {0.75, 1.001}, {1.0, 2.0}}},
      // An even count: the mean of the two middle ones.
      {"four reads",
       {{"a", 1'000'000, 1000}, {"a", 1'000'000, 2000}, {"a", 1'000'000, 4000},
        {"a", 1'000'000, 8000}},
       {4, 4'000'000, {3.0, 0.375}, {8.0, 0.125}}, "a", {4, 4'000'000, {3.0, 0.375}, {8.0, 0.125}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CircuitReadTimes times;
    for (const Read& r : c.reads) times.Add(r.holder, r.bytes, milliseconds(r.ms));
    const CircuitReadTimes::Summary s = times.Summarize();
    for (const auto& [got, want] : {std::pair{s.all, c.all}, std::pair{s.of_busiest, c.of_busiest}}) {
      EXPECT_EQ(got.reads, want.reads);
      EXPECT_EQ(got.bytes, want.bytes);
      EXPECT_DOUBLE_EQ(got.median.seconds, want.median.seconds);
      EXPECT_DOUBLE_EQ(got.median.mb_per_s, want.median.mb_per_s);
      EXPECT_DOUBLE_EQ(got.worst.seconds, want.worst.seconds);
      EXPECT_DOUBLE_EQ(got.worst.mb_per_s, want.worst.mb_per_s);
    }
    EXPECT_EQ(s.busiest, c.busiest);
  }
}

TEST(CircuitReadTimesTest, BeyondTheSamplesKeptTheMedianIsStillTheWholeRunsAndTheWorstExact) {
  CircuitReadTimes times;
  // Reads of 1..N ms in an order that is neither rising nor falling, one of them far slower.
  const int n = static_cast<int>(CircuitReadTimes::kKept) * 5;
  for (int i = 0; i < n; ++i) {
    const int ms = 1 + (i * 7919) % n;
    times.Add("a", 1'000'000, milliseconds(ms == n / 3 ? 600'000 : ms));
  }
  const CircuitReadTimes::Summary s = times.Summarize();
  EXPECT_EQ(s.all.reads, static_cast<uint64_t>(n));
  EXPECT_EQ(s.all.bytes, static_cast<uint64_t>(n) * 1'000'000);
  EXPECT_DOUBLE_EQ(s.all.worst.seconds, 600.0);
  EXPECT_NEAR(s.all.median.seconds, n / 2 / 1000.0, n / 1000.0 * 0.05);
}

TEST(CircuitReadTimesTest, TheClosingLineNamesTheReadsTheirTimesAndRates) {
  CircuitReadTimes none;
  EXPECT_EQ(CircuitReadTimesText(none.Summarize()), "0 over a circuit, 0.0 MB");
  CircuitReadTimes times;
  times.Add("12D3KooWA", 2'000'000, milliseconds(1000));
  times.Add("12D3KooWB", 1'000'000, milliseconds(4000));
  times.Add("12D3KooWB", 3'000'000, milliseconds(500));
  EXPECT_EQ(CircuitReadTimesText(times.Summarize()),
            "3 over a circuit, 6.0 MB; a read 1.00 s median, 4.00 s worst; 2.00 MB/s median, "
            "0.25 worst; the holder read most 12D3KooWB: 2 reads, 2.25 s median, 4.00 s worst; "
            "3.12 MB/s median, 0.25 worst");
}

}  // namespace
}  // namespace zelk::fakenet
