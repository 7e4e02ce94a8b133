/*
 * Turns the duration and size of each read into bounded samples and running totals, and those into
 * one line of text. Add files a read twice through Keep, under all reads and under its holder,
 * with mu_ held across both so that a summary sees both or neither. Summarize takes the same lock
 * to build its spreads; CircuitReadTimesText formats that copy without a lock.
 */
#include "testing/fakenet/node/circuit_read_times.h"

#include <algorithm>
#include <cstdio>

namespace zelk::fakenet {
namespace {

// Taken by value because nth_element reorders it. With an even count the lower middle is the
// largest value before mid: {4, 1, 3, 2} puts 3 at index 2 with 1 and 2 before it, giving (2 + 3)
// / 2 = 2.5.
double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  if (v.size() % 2 == 1) return v[mid];
  const double upper = v[mid];
  return (*std::max_element(v.begin(), v.begin() + mid) + upper) / 2;
}

std::string Fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string SpreadText(const CircuitReadTimes::Spread& s) {
  return Fixed(s.median.seconds) + " s median, " + Fixed(s.worst.seconds) + " s worst; " +
         Fixed(s.median.mb_per_s) + " MB/s median, " + Fixed(s.worst.mb_per_s) + " worst";
}

}  // namespace

void CircuitReadTimes::Add(const std::string& holder, size_t bytes, Clock::duration took) {
  Sample s;
  s.seconds = std::chrono::duration<double>(took).count();
  // 1,500,000 bytes in 0.5 s give 3 MB/s; a duration of zero gets rate 0 instead of a division by
  // zero.
  s.mb_per_s = s.seconds > 0 ? static_cast<double>(bytes) / 1e6 / s.seconds : 0;
  core::MutexLock lock(mu_);
  Keep(all_, bytes, s);
  Keep(holders_[holder], bytes, s);
}

void CircuitReadTimes::Keep(Kept& k, size_t bytes, const Sample& s) {
  ++k.reads;
  k.bytes += bytes;
  k.worst.seconds = std::max(k.worst.seconds, s.seconds);
  // The slowest rate of reads large enough for their rate to say something: a tiny shard's
  // read is all round trips.
  if (bytes >= kRatedBytes) {
    // The first rated read sets the value outright, since the minimum with the initial 0 would
    // stay 0.
    k.worst.mb_per_s = k.rated == 0 ? s.mb_per_s : std::min(k.worst.mb_per_s, s.mb_per_s);
    ++k.rated;
  }
  if (k.samples.size() < kKept) {
    k.samples.push_back(s);
    return;
  }
  // A uniform sample of all reads: the n-th read replaces a kept one with chance kKept / n.
  mix_ ^= mix_ << 13;
  mix_ ^= mix_ >> 7;
  mix_ ^= mix_ << 17;
  // k.reads already counts this read: at read 8192 the slot falls in 0 to 8191, and half of those
  // are below kKept.
  const uint64_t slot = mix_ % k.reads;
  if (slot < kKept) k.samples[slot] = s;
}

CircuitReadTimes::Spread CircuitReadTimes::SpreadOf(const Kept& k) {
  Spread out;
  out.reads = k.reads;
  out.bytes = k.bytes;
  out.worst = k.worst;
  std::vector<double> seconds, rates;
  seconds.reserve(k.samples.size());
  rates.reserve(k.samples.size());
  for (const Sample& s : k.samples) {
    seconds.push_back(s.seconds);
    rates.push_back(s.mb_per_s);
  }
  out.median = {MedianOf(std::move(seconds)), MedianOf(std::move(rates))};
  return out;
}

CircuitReadTimes::Summary CircuitReadTimes::Summarize() const {
  core::MutexLock lock(mu_);
  Summary out;
  out.all = SpreadOf(all_);
  const Kept* busiest = nullptr;
  for (const auto& [holder, kept] : holders_) {
    // Strictly more, so among holders with equal counts the first in key order stays.
    if (busiest == nullptr || kept.reads > busiest->reads) {
      busiest = &kept;
      out.busiest = holder;
    }
  }
  if (busiest != nullptr) out.of_busiest = SpreadOf(*busiest);
  return out;
}

std::string CircuitReadTimesText(const CircuitReadTimes::Summary& s) {
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f MB", static_cast<double>(s.all.bytes) / 1e6);
  std::string text = std::to_string(s.all.reads) + " over a circuit, " + mb;
  if (s.all.reads == 0) return text;
  text += "; a read " + SpreadText(s.all) + "; the holder read most " + s.busiest + ": " +
          std::to_string(s.of_busiest.reads) + " reads, " + SpreadText(s.of_busiest);
  return text;
}

}  // namespace zelk::fakenet
