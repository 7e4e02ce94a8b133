// How long the gateway's reads over relay circuits took and how many bytes each brought: one
// record per shard read over a circuit, kept for the closing line of the gateway's relay. A
// turn at a holder's line (holder_read_queue.h) is worth as much as one circuit stream moves
// in its time, so the line says what one such read costs: its seconds and its rate, the median
// and the worst, over every read and for the holder read most.
//
// The per-read samples kept are bounded (kKept; beyond them a uniform sample of all reads is
// kept, so the medians stay those of the whole run); the counts, sums and worsts are exact.
// Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/mutex.h"

namespace zelk::fakenet {

class CircuitReadTimes {
 public:
  using Clock = std::chrono::steady_clock;

  // One read's seconds and rate.
  struct Sample {
    double seconds = 0;
    double mb_per_s = 0;  // 10^6 bytes a second
  };
  // What the reads of one holder, or of all of them, took.
  struct Spread {
    uint64_t reads = 0;
    uint64_t bytes = 0;
    Sample median;  // each of the two fields' own median
    Sample worst;   // the longest read's seconds, the slowest rate of a read of kRatedBytes or more
  };
  struct Summary {
    Spread all;
    std::string busiest;  // the holder read most ("" with no reads)
    Spread of_busiest;
  };

  // A read of `holder` that brought `bytes` in `took`.
  void Add(const std::string& holder, size_t bytes, Clock::duration took);
  Summary Summarize() const;

  static constexpr size_t kKept = 4096;  // samples kept for all holders, and for each
  static constexpr size_t kRatedBytes = 256 * 1024;  // reads whose rate can be the worst

 private:
  struct Kept {
    uint64_t reads = 0, bytes = 0, rated = 0;
    Sample worst;
    std::vector<Sample> samples;  // at most kKept
  };
  void Keep(Kept& k, size_t bytes, const Sample& s) REQUIRES(mu_);
  static Spread SpreadOf(const Kept& k);

  mutable core::Mutex mu_;
  Kept all_ GUARDED_BY(mu_);
  std::map<std::string, Kept> holders_ GUARDED_BY(mu_);
  uint64_t mix_ GUARDED_BY(mu_) = 0x9e3779b97f4a7c15;  // picks which sample a new one replaces
};

// "812 over a circuit, 201.3 MB; a read 0.84 s median, 9.12 s worst; 2.41 MB/s median, 0.11
// worst; the holder read most 12D3KooW…: 301 reads, 1.20 s median, 12.02 s worst, 1.61 MB/s
// median, 0.08 worst".
std::string CircuitReadTimesText(const CircuitReadTimes::Summary& summary);

}  // namespace zelk::fakenet
