// Deadlines of blocking reads and writes: a point of the steady clock, or none (wait for ever).
#pragma once

#include <chrono>
#include <optional>

namespace zelk::libp2p {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

inline Deadline After(Clock::duration d) { return Clock::now() + d; }
// The earlier of two deadlines; none is later than any point.
inline Deadline Earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace zelk::libp2p
