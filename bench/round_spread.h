// The median of a benchmark's rounds and their range, for figures read on a shared machine,
// where one round can fall far from the others.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zelk::bench {

// The median of a few rounds' figures and their range.
struct Robust {
  double median = 0, low = 0, high = 0;
  size_t rounds = 0;
};

inline Robust RobustOf(std::vector<double> v) {
  Robust r;
  r.rounds = v.size();
  if (v.empty()) return r;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  r.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  r.low = v.front();
  r.high = v.back();
  return r;
}

// The rounds' spread about their median, as "±x%" (half the range), or "-" for one round.
inline std::string Spread(const Robust& r) {
  if (r.rounds < 2 || r.median <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "±%.0f%%", 50.0 * (r.high - r.low) / r.median);
  return text;
}

}  // namespace zelk::bench
